// The stream manager with LAN devices, against the simulated recorder's RTSP server:
// live streams shared by key and carried four channels to a connection (as the server
// sees them), channels closed and reopened at once, playback with its two-consumer limit,
// its time correction and its controls, consumers that close from their callback,
// closes that wait for the frame a consumer is handling, closes when no thread can be
// started for the device's part, stopping the manager with a close on its way, the
// last group of a stream handed to a consumer that joins it, and what a stream says of its
// pictures reaching the consumers of its own channel.
#include "DetachedTasks.h"
#include "DeviceR6H.h"
#include "DeviceSim.h"
#include "FrameCollector.h"
#include "LiveGroup.h"
#include "Globals.h"
#include "NullDevice.h"
#include "PacingRtspPeer.h"
#include "RtspClient.h"
#include "RtspClientSettings.h"
#include "StepClock.h"
#include "StopWhileCloseHeld.h"
#include "StreamManager.h"
#include "StreamTables.h"
#include "TestDeviceLookup.h"
#include "TinyH264.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

constexpr int kBoundMs = 30000;

enum class Close { SharedChannel, LastChannel, Playback };

// The system has no thread left to give while it lives: the stream manager's device
// work runs on the thread that asks for it.
struct NoThreadToSpare
{
    NoThreadToSpare()
    {
        DetachedTasks::setThreadStarter([](std::function<void()>) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        });
    }
    ~NoThreadToSpare() { DetachedTasks::setThreadStarter(nullptr); }
};

// Runs call on a thread of its own and waits for it, at most kBoundMs: a call that
// deadlocked is left behind and fails its test instead of holding it for good.
bool returnsInTime(std::function<void()> call)
{
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([call, returned] {
        call();
        *returned = true;
    });
    if (!QTest::qWaitFor([&] { return returned->load(); }, kBoundMs)) {
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

bool ofChannel(const ReceivedFrame &f, int channel)
{
    return FrameCollector::isVideo(f) && f.param >> 16 == unsigned(channel);
}

StreamOpenParam liveParam(const QString &serial, int channel, int streamType, StreamDataCallback callback, void *user)
{
    StreamOpenParam p;
    p.serial = serial;
    p.channel = channel;
    p.streamType = streamType;
    p.callback = callback;
    p.user = user;
    return p;
}

StreamOpenParam liveParam(const QString &serial, int channel, int streamType, FrameCollector &collector)
{
    return liveParam(serial, channel, streamType, FrameCollector::onData, &collector);
}

// A camera whose stream the test sends picture by picture (PacingRtspPeer), at the
// address it reports for its live video.
class SteppedCamera : public NullDevice
{
public:
    SteppedCamera(const QString &serial, const QByteArray &url) : m_url(QString::fromUtf8(url))
    {
        DeviceInfo info;
        info.serialNumber = serial;
        setDeviceInfo(info);
        setOnline(true);
    }
    RtspUrlInfo getRealtimeRtspUrl(int, int) override { return {m_url, "admin", "admin123", 0}; }

private:
    QString m_url;
};

// A tiny H.264 picture, the key frame of its group or one repeating it, led by an SEI
// message of `padding` bytes when asked (a camera's larger pictures).
QList<QByteArray> tinyPicture(int inGroup, int padding)
{
    QList<QByteArray> units = inGroup == 0 ? TinyH264::keyFrame(64, 64)
                                           : QList<QByteArray>{TinyH264::repeatSlice(64, 64, inGroup)};
    if (padding > 0) {
        QByteArray sei("\x06\x05", 2);
        for (int left = padding; left >= 0; left -= 255)
            sei.append(char(std::min(left, 255)));
        sei.append(QByteArray(16, char(0x11))).append(QByteArray(padding - 16, char(0x5a))).append(char(0x80));
        units.insert(units.size() - 1, sei);
    }
    return units;
}

// The kind, number and time of a delivery, by which two consumers' frames are matched.
QString frameId(const ReceivedFrame &f)
{
    return QStringLiteral("%1/%2/%3.%4")
        .arg(f.header.uiFrameType)
        .arg(f.header.uiFrameId)
        .arg(f.header.uiTimeSec)
        .arg(f.header.uiTimeUsec, 6, 10, QLatin1Char('0'));
}

// Ten minutes of channel 1's recording, which the simulated recorder holds.
PlaybackOpenParam playbackParam(const QString &serial)
{
    PlaybackOpenParam p;
    p.serial = serial;
    p.channel = 1;
    p.startTime = QDateTime(QDate(2024, 3, 4), QTime(23, 10), Qt::UTC).toSecsSinceEpoch();
    p.stopTime = p.startTime + 600;
    return p;
}

} // namespace

class TestStreamManager : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceSim> m_nvr;
    QString m_serial;
    bool m_tablesHeld = false; // a close deadlocked holding a table lock for good

    // The connection (by its User-Agent) of every path the server was asked to play.
    QMultiMap<QString, QString> playedPaths() const
    {
        QMultiMap<QString, QString> played;
        for (const QJsonValue &v : m_nvr->rtspLog()) {
            const QJsonObject e = v.toObject();
            if (e.value("method").toString() == "PLAY")
                played.insert(e.value("path").toString(), e.value("agent").toString());
        }
        return played;
    }

    static QString agentOf(const StreamSession *s)
    {
        return QStringLiteral("OrvexClient/1.0 (connection %1)").arg(s->handle);
    }

    int countMethod(const QString &method, const QString &path) const
    {
        int n = 0;
        for (const QJsonValue &v : m_nvr->rtspLog()) {
            const QJsonObject e = v.toObject();
            n += e.value("method").toString() == method && e.value("path").toString() == path ? 1 : 0;
        }
        return n;
    }

private slots:
    void initTestCase()
    {
        g_loginMode = LoginModeLocal;
        Mavo_RTSPClient_Init(1);
        DeviceSim::Options options;
        options.profile = "nvr";
        options.rtspPort = 0;
        m_nvr = std::make_unique<DeviceSim>(options);
        QVERIFY(m_nvr->start());
        LoginParam login;
        login.ip = m_nvr->address();
        login.port = m_nvr->httpPort();
        login.userName = "admin";
        login.passWord = "admin123";
        auto device = DeviceR6H::login(login);
        QVERIFY(device);
        m_serial = device->serialNumber();
        TestDeviceLookup::add(m_serial, device);
        StreamManager::setDeviceLookup(TestDeviceLookup::find);
        StreamManager::init();
    }

    void init() { QVERIFY(m_nvr->clearRtspLog()); }

    void cleanupTestCase()
    {
        StreamManager::uninit();
        StreamManager::setDeviceLookup(nullptr);
        TestDeviceLookup::clear();
    }

    // One consumer per key shares; a block of four channels shares a connection, the sub
    // stream's channels joining with their numbers negated; the next block and the other
    // stream type get connections of their own.
    void liveSharing()
    {
        FrameCollector a, b, c, d, e, f;
        StreamSession *main1 = StreamManager::openRealtime(liveParam(m_serial, 1, 0, a));
        StreamSession *main1again = StreamManager::openRealtime(liveParam(m_serial, 1, 0, b));
        StreamSession *main3 = StreamManager::openRealtime(liveParam(m_serial, 3, 0, c));
        StreamSession *sub1 = StreamManager::openRealtime(liveParam(m_serial, 1, 1, d));
        StreamSession *sub3 = StreamManager::openRealtime(liveParam(m_serial, 3, 1, e));
        StreamSession *main5 = StreamManager::openRealtime(liveParam(m_serial, 5, 0, f));
        for (StreamSession *s : {main1, main1again, main3, sub1, sub3, main5})
            QVERIFY(s);
        QCOMPARE(main1again->handle, main1->handle);
        QCOMPARE(main3->handle, main1->handle);
        QCOMPARE(sub3->handle, sub1->handle);
        QVERIFY(sub1->handle != main1->handle && main5->handle != main1->handle && main5->handle != sub1->handle);

        for (FrameCollector *collector : {&a, &b, &c, &d, &e, &f}) {
            QVERIFY(collector->waitFor([](const FrameCollector::Frames &frames) {
                return FrameCollector::count(frames, FrameCollector::isVideo) >= 10;
            }));
        }
        // Each consumer gets its own channel and stream type only.
        const QList<std::tuple<FrameCollector *, int, bool>> expected{
            {&a, 1, false}, {&b, 1, false}, {&c, 3, false}, {&d, 1, true}, {&e, 3, true}, {&f, 5, false}};
        for (const auto &[collector, channel, sub] : expected) {
            for (const ReceivedFrame &frame : collector->frames()) {
                QCOMPARE(int(frame.param >> 16), channel);
                if (!FrameCollector::isVideo(frame))
                    continue;
                const bool key = r6IsKeyFrameType(frame.header.uiFrameType);
                QCOMPARE(frame.header.uiFrameType, sub ? (key ? 18u : 19u) : (key ? 1u : 9u));
            }
        }
        // What the device saw: one session per channel, in the connections above.
        const QMultiMap<QString, QString> played = playedPaths();
        QCOMPARE(played.values("/live/ch1/0"), QStringList{agentOf(main1)});
        QCOMPARE(played.values("/live/ch3/0"), QStringList{agentOf(main1)});
        QCOMPARE(played.values("/live/ch1/1"), QStringList{agentOf(sub1)});
        QCOMPARE(played.values("/live/ch3/1"), QStringList{agentOf(sub1)});
        QCOMPARE(played.values("/live/ch5/0"), QStringList{agentOf(main5)});
        QCOMPARE(played.size(), 5);

        // The second consumer of a key leaving changes nothing at the device; the last one
        // of a channel takes the channel off its connection; the last of the connection
        // closes it.
        StreamManager::closeRealtime(main1again);
        QTest::qWait(300);
        QCOMPARE(countMethod("TEARDOWN", "/live/ch1/0"), 0);
        StreamManager::closeRealtime(main1);
        QTRY_COMPARE_WITH_TIMEOUT(countMethod("TEARDOWN", "/live/ch1/0"), 1, 5000);
        const int third = FrameCollector::count(c.frames(), FrameCollector::isVideo);
        QVERIFY(c.waitFor([third](const FrameCollector::Frames &frames) {
            return FrameCollector::count(frames, FrameCollector::isVideo) >= third + 10;
        }));
        QCOMPARE(countMethod("TEARDOWN", "/live/ch3/0"), 0);
        for (StreamSession *s : {main3, sub1, sub3, main5})
            StreamManager::closeRealtime(s);
        QTRY_COMPARE_WITH_TIMEOUT(countMethod("TEARDOWN", "/live/ch3/0") + countMethod("TEARDOWN", "/live/ch1/1")
                                      + countMethod("TEARDOWN", "/live/ch3/1") + countMethod("TEARDOWN", "/live/ch5/0"),
                                  4, 5000);
    }

    // A channel closed and opened again at once keeps playing on its connection.
    void channelReopenedAtOnceKeepsPlaying()
    {
        FrameCollector first, third;
        StreamSession *ch1 = StreamManager::openRealtime(liveParam(m_serial, 1, 1, first));
        QVERIFY(ch1);
        StreamSession *ch3 = StreamManager::openRealtime(liveParam(m_serial, 3, 1, third));
        QVERIFY(ch3);
        for (int i = 0; i < 5; ++i) {
            StreamManager::closeRealtime(ch3);
            ch3 = StreamManager::openRealtime(liveParam(m_serial, 3, 1, third));
            QVERIFY(ch3);
        }
        QTest::qWait(500); // any removal still on its way has come and gone
        third.clear();
        QVERIFY(third.waitFor([](const FrameCollector::Frames &frames) {
            return FrameCollector::count(frames, [](const ReceivedFrame &f) { return ofChannel(f, 3); }) >= 25;
        }));
        StreamManager::closeRealtime(ch3);
        StreamManager::closeRealtime(ch1);
    }

    void liveOpenFailures_data()
    {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<int>("channel");
        QTest::newRow("device not registered") << "NOPE" << 1;
        QTest::newRow("no such channel") << QString() << 99;
    }

    void liveOpenFailures()
    {
        QFETCH(QString, serial);
        QFETCH(int, channel);
        FrameCollector collector;
        QVERIFY(!StreamManager::openRealtime(liveParam(serial.isEmpty() ? m_serial : serial, channel, 0, collector)));
        StreamManager::closeRealtime(nullptr); // ignored
    }

    // A consumer may give its session back from its own callback, or another
    // consumer's session of the same frame; nothing reaches a consumer once its close
    // returned, not even the frame in hand.
    void consumerClosesFromItsCallback()
    {
        struct Closer
        {
            std::atomic<StreamSession *> session{nullptr};
            Closer *victim = nullptr; // whose session the callback gives back: its own when null
            bool passive = false;     // gives nothing back
            bool playback = false;
            std::atomic<int> afterClose{0};
            std::atomic<bool> closed{false};
            std::atomic<bool> closeReturned{false};
            static void onData(int, int, unsigned int, char *, int, void *user)
            {
                auto *self = static_cast<Closer *>(user);
                if (self->closed && (self->passive || self->closeReturned)) {
                    ++self->afterClose;
                    return;
                }
                Closer *victim = self->victim ? self->victim : self;
                if (self->passive || victim->closed.exchange(true))
                    return;
                while (!victim->session) // the open has not returned yet
                    QThread::yieldCurrentThread();
                if (victim->playback)
                    StreamManager::closePlayback(victim->session);
                else
                    StreamManager::closeRealtime(victim->session);
                self->closeReturned = true;
            }
        };
        const auto liveOf = [this](int channel, int streamType, Closer *closer) {
            StreamOpenParam p;
            p.serial = m_serial;
            p.channel = channel;
            p.streamType = streamType;
            p.callback = Closer::onData;
            p.user = closer;
            return StreamManager::openRealtime(p);
        };
        Closer live;
        live.session = liveOf(2, 1, &live);
        QVERIFY(live.session);
        QTRY_VERIFY_WITH_TIMEOUT(live.closeReturned.load(), 30000);

        // Both take channel 2's main stream, the first one first: it gives the second's
        // session back while that one's call for the same frame is still to come.
        Closer first, second;
        second.passive = true;
        first.victim = &second;
        first.session = liveOf(2, 0, &first);
        second.session = liveOf(2, 0, &second);
        QVERIFY(first.session && second.session);
        QTRY_VERIFY_WITH_TIMEOUT(first.closeReturned.load(), 30000);

        Closer playback;
        playback.playback = true;
        const PlaybackOpenParam pp = playbackParam(m_serial);
        playback.session = StreamManager::openPlayback(pp, Closer::onData, &playback);
        QVERIFY(playback.session);
        QTRY_VERIFY_WITH_TIMEOUT(playback.closeReturned.load(), 30000);
        QTest::qWait(300);
        StreamManager::closeRealtime(first.session);
        QCOMPARE(live.afterClose.load(), 0);
        QCOMPARE(second.afterClose.load(), 0);
        QCOMPARE(playback.afterClose.load(), 0);
    }

    // A close from another thread returns only after a frame its consumer is handling,
    // and nothing reaches the consumer afterwards: it may go as soon as the close
    // returns. The consumer here lives on this function's stack.
    void closeWaitsForTheFrameInHand_data()
    {
        QTest::addColumn<bool>("playback");
        QTest::newRow("live") << false;
        QTest::newRow("playback") << true;
    }

    void closeWaitsForTheFrameInHand()
    {
        QFETCH(bool, playback);
        struct Held
        {
            std::mutex mutex;
            std::condition_variable changed;
            bool inside = false;
            bool release = false;
            bool callbackDone = false;
            bool closeReturned = false;
            int callsAfterClose = 0;
            static void onData(int, int, unsigned int, char *, int, void *user)
            {
                auto *self = static_cast<Held *>(user);
                std::unique_lock<std::mutex> lock(self->mutex);
                if (self->closeReturned)
                    ++self->callsAfterClose;
                if (self->inside)
                    return;
                self->inside = true;
                self->changed.notify_all();
                self->changed.wait(lock, [self] { return self->release; });
                self->callbackDone = true;
            }
        } held;
        StreamSession *session = nullptr;
        if (playback) {
            const PlaybackOpenParam pp = playbackParam(m_serial);
            session = StreamManager::openPlayback(pp, Held::onData, &held);
        } else {
            session = StreamManager::openRealtime(liveParam(m_serial, 4, 1, Held::onData, &held));
        }
        QVERIFY(session);
        std::unique_lock<std::mutex> lock(held.mutex);
        QVERIFY(held.changed.wait_for(lock, std::chrono::seconds(30), [&] { return held.inside; }));
        lock.unlock();

        bool callbackDoneAtReturn = false;
        std::thread closer([&] {
            if (playback)
                StreamManager::closePlayback(session);
            else
                StreamManager::closeRealtime(session);
            std::lock_guard<std::mutex> closed(held.mutex);
            callbackDoneAtReturn = held.callbackDone;
            held.closeReturned = true;
            held.changed.notify_all();
        });
        // A close that does not wait has returned by now; one that waits is let go.
        lock.lock();
        held.changed.wait_for(lock, std::chrono::seconds(1), [&] { return held.closeReturned; });
        held.release = true;
        held.changed.notify_all();
        lock.unlock();
        closer.join();
        QVERIFY2(callbackDoneAtReturn, "the close returned while its consumer still handled a frame");
        QTest::qWait(300);
        lock.lock();
        QCOMPARE(held.callsAfterClose, 0);
    }

    // At most two consumers play one channel; frames come in the computer's time (the
    // recorder keeps local time an hour ahead of UTC); controls reach the device.
    void playbackSessions()
    {
        PlaybackOpenParam p;
        p.serial = m_serial;
        p.channel = 1;
        p.startTime = QDateTime(QDate(2024, 3, 4), QTime(23, 30), Qt::UTC).toSecsSinceEpoch();
        p.stopTime = p.startTime + 3600;
        FrameCollector a, b, c;
        StreamSession *first = StreamManager::openPlayback(p, FrameCollector::onData, &a);
        StreamSession *second = StreamManager::openPlayback(p, FrameCollector::onData, &b);
        QVERIFY(first && second);
        QVERIFY(first->handle != second->handle);
        QCOMPARE(first->timeCorrection, -3600);
        QVERIFY(!StreamManager::openPlayback(p, FrameCollector::onData, &c));
        QVERIFY(a.waitFor([](const FrameCollector::Frames &f) { return FrameCollector::count(f, FrameCollector::isVideo) >= 5; }));
        QCOMPARE(qint64(a.frames().front().header.uiTimeSec), p.startTime);
        QStringList queries;
        for (const QJsonValue &v : m_nvr->rtspLog()) {
            if (v.toObject().value("method").toString() == "DESCRIBE")
                queries << v.toObject().value("query").toString();
        }
        QVERIFY(queries.contains("start=20240305003000&stop=20240305013000"));

        // A seek by the computer's time, and key frames only.
        QVERIFY(StreamManager::seekPlayback(first, p.startTime + 1200));
        QVERIFY(StreamManager::setPlaybackIFrameOnly(first, true));
        // Three seconds of recording, which a machine that runs far behind takes long to send.
        QVERIFY(a.waitFor([&](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, [&](const ReceivedFrame &r) {
                       return FrameCollector::isVideo(r) && r.header.uiTimeSec >= p.startTime + 1200;
                   }) >= 3;
        }, 90000));
        QVERIFY(StreamManager::pausePlayback(first, true));
        QVERIFY(StreamManager::setPlaybackSpeed(first, 1)); // stepped by the page itself
        QVERIFY(StreamManager::pausePlayback(first, false));

        StreamManager::closePlayback(second);
        StreamSession *third = StreamManager::openPlayback(p, FrameCollector::onData, &c);
        QVERIFY(third);
        // Controls of a session the manager does not list are refused.
        StreamSession stranger;
        stranger.serial = m_serial;
        stranger.channel = 1;
        QVERIFY(!StreamManager::pausePlayback(&stranger, true));
        QVERIFY(!StreamManager::seekPlayback(&stranger, p.startTime));
        QVERIFY(!StreamManager::setPlaybackIFrameOnly(&stranger, true));
        QVERIFY(!StreamManager::setPlaybackSpeed(&stranger, 1));
        QVERIFY(!StreamManager::pausePlayback(nullptr, true));
        StreamManager::closePlayback(first);
        StreamManager::closePlayback(third);
        // Talk sessions belong to cloud devices only.
        TalkOpenParam talk;
        talk.serial = m_serial;
        QVERIFY(!StreamManager::openTalk(talk));
    }

    // ---- device work without a thread of its own ----

    // With no thread to be had, a close does the device's part itself; that part takes
    // the tables' locks, so the close has let them go by then. The close runs on a
    // helper thread, so that one that deadlocks fails.
    void closeWithoutAThreadToSpare_data()
    {
        QTest::addColumn<int>("kind");
        QTest::newRow("channel off a shared connection") << int(Close::SharedChannel);
        QTest::newRow("last channel of its connection") << int(Close::LastChannel);
        QTest::newRow("playback") << int(Close::Playback);
    }

    void closeWithoutAThreadToSpare()
    {
        QFETCH(int, kind);
        if (m_tablesHeld)
            QFAIL("a close before this one deadlocked holding the tables");
        // Channels 5 and 7 of the main stream share a connection no other test uses.
        FrameCollector kept, closing;
        StreamSession *stays = nullptr;
        StreamSession *session = nullptr;
        QString path;
        if (Close(kind) == Close::Playback) {
            const PlaybackOpenParam pp = playbackParam(m_serial);
            session = StreamManager::openPlayback(pp, FrameCollector::onData, &closing);
            path = "/playback/ch1";
        } else {
            if (Close(kind) == Close::SharedChannel) {
                stays = StreamManager::openRealtime(liveParam(m_serial, 5, 0, kept));
                QVERIFY(stays);
            }
            session = StreamManager::openRealtime(liveParam(m_serial, 7, 0, closing));
            path = "/live/ch7/0";
        }
        QVERIFY(session);
        // Frames flow: the connection's thread comes to the tables all the time.
        QVERIFY(closing.waitFor([](const FrameCollector::Frames &f) { return FrameCollector::count(f, FrameCollector::isVideo) >= 3; }));

        {
            NoThreadToSpare noThread;
            m_tablesHeld = !returnsInTime([&] {
                if (Close(kind) == Close::Playback)
                    StreamManager::closePlayback(session);
                else
                    StreamManager::closeRealtime(session);
            });
        }
        QVERIFY2(!m_tablesHeld, "the close deadlocked");
        QCOMPARE(DetachedTasks::instance().running(), 0); // done before the close returned
        QTRY_COMPARE_WITH_TIMEOUT(countMethod("TEARDOWN", path), 1, kBoundMs);
        if (stays) {
            // The connection still carries the channel that stays.
            const int before = FrameCollector::count(kept.frames(), FrameCollector::isVideo);
            QVERIFY(kept.waitFor([before](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) >= before + 10;
            }));
            StreamManager::closeRealtime(stays);
        }
    }

    // ---- stopping ----

    // A close still on its way when the manager stops is waited for, as with cloud
    // devices: what it uses (the RTSP client, the tables) may go once uninit() returns.
    // The consumer gives its session back from its own callback and then holds the
    // connection's thread, so the connection's close, on a thread of its own, waits.
    void uninitWaitsForTheClosesOnTheirWay()
    {
        struct Holder
        {
            std::atomic<StreamSession *> session{nullptr};
            std::mutex mutex;
            std::condition_variable changed;
            bool closing = false;
            bool closed = false;
            bool release = false;
            static void onData(int, int, unsigned int, char *, int, void *user)
            {
                auto *self = static_cast<Holder *>(user);
                StreamSession *s = self->session;
                if (!s) // the open has not returned yet
                    return;
                {
                    std::lock_guard<std::mutex> lock(self->mutex);
                    if (self->closing)
                        return;
                    self->closing = true;
                }
                StreamManager::closeRealtime(s);
                std::unique_lock<std::mutex> lock(self->mutex);
                self->closed = true;
                self->changed.notify_all();
                self->changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [self] { return self->release; });
            }
        } holder;
        const auto releaseHolder = [&holder] {
            std::lock_guard<std::mutex> lock(holder.mutex);
            holder.release = true;
            holder.changed.notify_all();
        };
        holder.session = StreamManager::openRealtime(liveParam(m_serial, 6, 1, Holder::onData, &holder));
        QVERIFY(holder.session);
        {
            std::unique_lock<std::mutex> lock(holder.mutex);
            QVERIFY(holder.changed.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return holder.closed; }));
        }
        const StopOutcome stop = stopWhileCloseHeld(releaseHolder, kBoundMs);
        QVERIFY(stop.settled);
        QVERIFY2(!stop.returnedEarly, "uninit returned while a device close still ran");
        QCOMPARE(stop.runningAtReturn, 0);
        QTRY_COMPARE_WITH_TIMEOUT(countMethod("TEARDOWN", "/live/ch6/1"), 1, kBoundMs);
        StreamManager::init();
    }

    // ---- the last group ----

    // A consumer that joins a stream others hold and asks for its last group (a recording
    // joining a pane's stream) begins at the stream's latest key frame: of a camera whose
    // key frames are 20 s apart, the 12 s of pictures and sound since it are handed over
    // first, then the live frames, none twice and none left out, while a consumer that
    // joins without asking (a pane, which shows live) begins with the live frame. Every
    // live stream keeps its group, whoever holds it. A group is kept for the longest group
    // a camera takes and up to its bound in bytes, then given up whole: a consumer joining
    // then begins live, and the next group is kept. The word that the camera waits for a
    // picture is no new beginning: the group stands, and a recording switched on after it
    // begins at the group's key frame, not at the next one.
    void joiningConsumerBeginsAtTheLastKeyFrame_data()
    {
        QTest::addColumn<int>("before");    // pictures of the group, from its key frame, before the first join
        QTest::addColumn<int>("padding");   // bytes added to each of them
        QTest::addColumn<int>("pauseMs");   // the time that passes after them, before the first join
        QTest::addColumn<int>("expected");  // pictures handed to the first joiner
        QTest::addColumn<int>("nextGroup"); // pictures of a new group sent then, handed to a second joiner
        QTest::addColumn<bool>("kept");     // groups are kept (all but a measurement's control)
        QTest::addColumn<bool>("waited");   // its consumers are told the camera waits before the first join
        QTest::newRow("12 s into a group of 20 s, with sound") << 300 << 0 << 0 << 300 << 0 << true << false;
        QTest::newRow("a group past 30 s: given up") << 50 << 0 << 30001 << 0 << 3 << true << false;
        QTest::newRow("a group past 32 MiB: given up") << 520 << 65536 << 0 << 0 << 3 << true << false;
        QTest::newRow("told the camera waits: the group stands") << 100 << 0 << 0 << 100 << 3 << true << true;
        // With groups switched off (a measurement's control), nothing is kept: a consumer
        // asking begins live, as a pane does.
        QTest::newRow("groups switched off: none") << 300 << 0 << 0 << 0 << 0 << false << false;
    }

    void joiningConsumerBeginsAtTheLastKeyFrame()
    {
        QFETCH(int, before);
        QFETCH(int, padding);
        QFETCH(int, pauseMs);
        QFETCH(int, expected);
        QFETCH(int, nextGroup);
        QFETCH(bool, kept);
        QFETCH(bool, waited);
        ScopedStepClock clock;
        const RtspClientSettings defaults = rtspClientSettings();
        RtspClientSettings settings = defaults;
        // Only the step clock moves, by more than a data time-out without a picture; a
        // camera that is waited for is judged as in the field.
        settings.dataTimeoutMs = waited ? 5000 : 24 * 3600 * 1000;
        settings.longestGroupMs = waited ? 30000 : 24 * 3600 * 1000;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main.h264";
        behaviour.sound = true;
        auto peer = std::make_unique<PacingRtspPeer>(behaviour);
        QVERIFY(peer->start());
        const QString serial = QStringLiteral("STEPPED1");
        TestDeviceLookup::add(serial, std::make_shared<SteppedCamera>(serial, peer->url("/live/ch1/0")));
        FrameCollector pane;
        const qint64 heldBefore = ByteBudget::heldGroups().used();
        StreamManager::keepLiveGroups(kept);
        StreamSession *first = StreamManager::openRealtime(liveParam(serial, 1, 0, pane));
        // Whatever fails, the stream is closed, its close has ended and the settings are
        // back before the clock and the peer go.
        const auto restore = qScopeGuard([&] {
            StreamManager::keepLiveGroups(true);
            StreamManager::closeRealtime(first);
            QVERIFY(StreamManager::detail::awaitDetached(kBoundMs));
            setRtspClientSettings(defaults);
        });
        QVERIFY(first);
        QTRY_COMPARE_WITH_TIMEOUT(peer->requests("PLAY"), 1, kBoundMs);

        int sent = 0;
        int groupStart = 0;
        auto isSound = [](const ReceivedFrame &f) { return f.header.uiFrameType == R6_FRAME_AUDIO; };
        // A picture and a block of sound, both waited for: nothing is on its way when a
        // consumer joins.
        auto send = [&](int pad) {
            peer->sendPicture(tinyPicture(sent - groupStart, pad));
            peer->sendSound(1);
            ++sent;
            return pane.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) >= sent && FrameCollector::count(f, isSound) >= sent;
            }, kBoundMs);
        };
        // The group: a key frame and pictures repeating it, 40 ms apart, with sound. A
        // camera waited for comes at its pace by the clock too, and begins over a still
        // scene (its second and third pictures 4 s apart, remembered as its pace: stalled
        // after 12 s), then moves.
        for (int i = 0; i < before; ++i) {
            if (waited && i > 0)
                clock->advance(i <= 2 ? 4000 : 40);
            QVERIFY2(send(padding), qPrintable(QStringLiteral("picture %1 not handed over").arg(i)));
        }
        if (waited) {
            // Past its current pace's 5 s, its consumers are told it waits; it is not
            // connected again.
            clock->advance(6000);
            QVERIFY2(pane.waitFor([](const FrameCollector::Frames &f) {
                         return std::any_of(f.begin(), f.end(),
                                            [](const ReceivedFrame &r) { return r.dataType == kStreamDataWaiting; });
                     }, kBoundMs),
                     "not told it waits");
        }
        clock->advance(pauseMs);
        if (!kept)
            QCOMPARE(ByteBudget::heldGroups().used(), heldBefore);

        // A recording and a pane join; the stream's next picture brings what they are owed.
        auto join = [&](int pictures) {
            FrameCollector recording;
            FrameCollector another;
            StreamOpenParam asking = liveParam(serial, 1, 0, recording);
            asking.lastGroup = true;
            StreamSession *r = StreamManager::openRealtime(asking);
            StreamSession *p = StreamManager::openRealtime(liveParam(serial, 1, 0, another));
            const auto close = qScopeGuard([&] {
                StreamManager::closeRealtime(r);
                StreamManager::closeRealtime(p);
            });
            QVERIFY(r && p);
            QVERIFY(send(0));
            auto live = [](const FrameCollector::Frames &f) { return std::any_of(f.begin(), f.end(), FrameCollector::isVideo); };
            QVERIFY(recording.waitFor(live, kBoundMs));
            QVERIFY(another.waitFor(live, kBoundMs));
            QStringList handed;
            QStringList liveIds;
            for (const ReceivedFrame &f : recording.frames()) {
                if (f.dataType == kStreamDataGroupFrame) {
                    QVERIFY2(liveIds.isEmpty(), "a frame of the group after a live one");
                    handed << frameId(f);
                } else if (f.dataType == kStreamDataFrame) {
                    liveIds << frameId(f);
                }
            }
            QVERIFY(!liveIds.isEmpty());
            // What the pane got before the joiners' first frame, from the latest key frame on.
            const FrameCollector::Frames held = pane.frames();
            const auto joined = std::find_if(held.begin(), held.end(), [&](const ReceivedFrame &f) {
                return frameId(f) == liveIds.first();
            });
            QVERIFY(joined != held.end());
            QStringList group;
            int groupPictures = 0;
            if (pictures > 0) {
                auto key = joined;
                while (key != held.begin() && !(FrameCollector::isVideo(*key) && r6IsKeyFrameType(key->header.uiFrameType)))
                    --key;
                for (auto it = key; it != joined; ++it) {
                    if (it->dataType != kStreamDataFrame)
                        continue; // a word of the stream's, no frame of it
                    group << frameId(*it);
                    groupPictures += FrameCollector::isVideo(*it) ? 1 : 0;
                }
            }
            QCOMPARE(groupPictures, pictures);
            QCOMPARE(handed, group);
            // The pane that joined begins with the live frame, as the recording goes on.
            const FrameCollector::Frames others = another.frames();
            QVERIFY(std::none_of(others.begin(), others.end(),
                                 [](const ReceivedFrame &f) { return f.dataType == kStreamDataGroupFrame; }));
            QCOMPARE(frameId(others.front()), liveIds.first());
        };
        join(expected);
        if (QTest::currentTestFailed() || nextGroup == 0)
            return;
        groupStart = sent;
        for (int i = 0; i < nextGroup; ++i)
            QVERIFY(send(0));
        join(nextGroup);
        QCOMPARE(peer->requests("PLAY"), 1);
        QCOMPARE(FrameCollector::count(pane.frames(), [](const ReceivedFrame &f) {
                     return f.dataType == kStreamDataReconnecting;
                 }), 0);
    }

    // What a live stream says of its pictures (it waits for one, it is connected again)
    // reaches the consumers of its own channel: a camera's, and a recorder's channel 3 on
    // its main or sub stream. The camera was slow over a still scene (pictures 10 s apart),
    // moves at 25 a second and dies: its consumers hear it waits after 5 s and that it is
    // connected again after 30 s, nothing in between.
    void wordsReachTheConsumersOfTheirChannel_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("streamType");
        QTest::newRow("a camera's channel 1") << 1 << 0;
        QTest::newRow("a recorder's channel 3") << 3 << 0;
        QTest::newRow("a recorder's channel 3, sub stream") << 3 << 1;
    }

    void wordsReachTheConsumersOfTheirChannel()
    {
        QFETCH(int, channel);
        QFETCH(int, streamType);
        ScopedStepClock clock;
        const RtspClientSettings defaults = rtspClientSettings();
        RtspClientSettings settings = defaults;
        settings.dataTimeoutMs = 5000;
        settings.longestGroupMs = 30000;
        setRtspClientSettings(settings);
        PacingRtspPeer::Behaviour behaviour;
        behaviour.clipPath = qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/main.h264";
        auto peer = std::make_unique<PacingRtspPeer>(behaviour);
        QVERIFY(peer->start());
        const QString serial = QStringLiteral("STEPPED2");
        const QByteArray path = QStringLiteral("/live/ch%1/%2").arg(channel).arg(streamType).toUtf8();
        TestDeviceLookup::add(serial, std::make_shared<SteppedCamera>(serial, peer->url(path)));
        FrameCollector consumer;
        StreamSession *session = StreamManager::openRealtime(liveParam(serial, channel, streamType, consumer));
        const auto restore = qScopeGuard([&] {
            StreamManager::closeRealtime(session);
            QVERIFY(StreamManager::detail::awaitDetached(kBoundMs));
            setRtspClientSettings(defaults);
        });
        QVERIFY(session);
        QTRY_COMPARE_WITH_TIMEOUT(peer->requests("PLAY"), 1, kBoundMs);
        QVERIFY(peer->settle());
        int sent = 0;
        auto take = [&](int stepMs) {
            clock->advance(stepMs);
            peer->sendPicture(tinyPicture(sent % 25, 0));
            ++sent;
            return consumer.waitFor([&](const FrameCollector::Frames &f) {
                return FrameCollector::count(f, FrameCollector::isVideo) >= sent;
            }, kBoundMs);
        };
        QVERIFY(take(0));
        QVERIFY(take(10000));
        QVERIFY(take(10000));
        for (int i = 0; i < 50; ++i)
            QVERIFY(take(40));
        auto said = [](int dataType) {
            return [dataType](const ReceivedFrame &f) { return f.dataType == dataType; };
        };
        // It dies; the stream manager's consumer hears the words as the session says them.
        for (int elapsed = 0; elapsed < 30000; elapsed += 2500) {
            clock->advance(2500);
            QTest::qWait(500);
            const int waiting = FrameCollector::count(consumer.frames(), said(kStreamDataWaiting));
            QVERIFY2(waiting == (elapsed + 2500 > 5000 ? 1 : 0),
                     qPrintable(QStringLiteral("told %1 times it waits, %2 ms after its last picture")
                                    .arg(waiting).arg(elapsed + 2500)));
            QCOMPARE(FrameCollector::count(consumer.frames(), said(kStreamDataReconnecting)), 0);
        }
        clock->advance(1);
        QVERIFY(consumer.waitFor([&](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, said(kStreamDataReconnecting)) == 1;
        }, kBoundMs));
        for (const ReceivedFrame &f : consumer.frames()) {
            if (f.dataType == kStreamDataWaiting)
                QCOMPARE(f.param, unsigned(channel) << 16);
            else if (f.dataType == kStreamDataReconnecting)
                QCOMPARE(f.param, unsigned(channel) << 16 | kStreamLostSilent);
            else
                QCOMPARE(f.param >> 16, unsigned(channel));
        }
    }

    // Of a recorder's channels on one connection, only the consumers of the channel whose
    // stream waits are told so. Its channel 2 or 4 sends one picture a session and no
    // more (the simulated recorder's live shape, set for that channel's stream alone):
    // after the fresh bound it is connected again, and its new session's picture is
    // followed by the word that it waits, while channel 1 plays on. The clock moves only
    // while channel 1 shows pictures, so that channel 1 never falls silent.
    void aRecorderChannelWaitsAlone_data()
    {
        QTest::addColumn<int>("channel");
        QTest::addColumn<int>("streamType");
        QTest::newRow("channel 2, main stream") << 2 << 0;
        QTest::newRow("channel 4, sub stream") << 4 << 1;
    }

    void aRecorderChannelWaitsAlone()
    {
        QFETCH(int, channel);
        QFETCH(int, streamType);
        ScopedStepClock clock;
        const RtspClientSettings defaults = rtspClientSettings();
        RtspClientSettings settings = defaults;
        settings.dataTimeoutMs = 5000;
        settings.firstRetryMs = 1000;
        setRtspClientSettings(settings);
        FrameCollector first;
        FrameCollector other;
        StreamSession *firstSession = StreamManager::openRealtime(liveParam(m_serial, 1, streamType, first));
        StreamSession *otherSession = nullptr;
        const auto restore = qScopeGuard([&] {
            m_nvr->setLiveShape(QJsonObject());
            StreamManager::closeRealtime(otherSession);
            StreamManager::closeRealtime(firstSession);
            QVERIFY(StreamManager::detail::awaitDetached(kBoundMs));
            setRtspClientSettings(defaults);
        });
        QVERIFY(firstSession);
        auto pictures = [](const FrameCollector &c) { return FrameCollector::count(c.frames(), FrameCollector::isVideo); };
        QVERIFY(first.waitFor([](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= 3;
        }, kBoundMs));
        QVERIFY(m_nvr->setLiveShape(QJsonObject{{"videoStopsAfterMs", 0}}));
        otherSession = StreamManager::openRealtime(liveParam(m_serial, channel, streamType, other));
        QVERIFY(otherSession);
        QCOMPARE(otherSession->handle, firstSession->handle);
        // Its first picture: its stream is set up, shaped.
        QVERIFY(other.waitFor([](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= 1;
        }, kBoundMs));
        QVERIFY(m_nvr->setLiveShape(QJsonObject()));

        auto said = [](int dataType) {
            return [dataType](const ReceivedFrame &f) { return f.dataType == dataType; };
        };
        // The clock moves a step each time channel 1 showed a picture since the last.
        int shown = pictures(first);
        auto stepWithChannelOne = [&](int stepMs, int dataType) {
            return QTest::qWaitFor([&] {
                const int now = pictures(first);
                if (now > shown) {
                    shown = now;
                    clock->advance(stepMs);
                }
                return FrameCollector::count(other.frames(), said(dataType)) > 0;
            }, 2 * kBoundMs);
        };
        QVERIFY2(stepWithChannelOne(500, kStreamDataReconnecting), "the channel that waits was not connected again");
        // The reconnection and its set-up at the pace channel 1 comes at.
        QVERIFY2(stepWithChannelOne(40, kStreamDataWaiting), "not told its camera waits");
        // The word went to every consumer it goes to before the channel's next frame.
        const int before = int(other.frames().size());
        QVERIFY(other.waitFor([&](const FrameCollector::Frames &f) {
            return int(f.size()) > before
                   && std::any_of(f.begin() + before, f.end(), [](const ReceivedFrame &r) { return r.dataType == kStreamDataFrame; });
        }, kBoundMs));

        for (const ReceivedFrame &f : other.frames()) {
            QCOMPARE(f.param >> 16, unsigned(channel));
            if (f.dataType == kStreamDataWaiting)
                QCOMPARE(f.param, unsigned(channel) << 16);
        }
        const FrameCollector::Frames firsts = first.frames();
        QCOMPARE(FrameCollector::count(firsts, said(kStreamDataWaiting)), 0);
        QCOMPARE(FrameCollector::count(firsts, said(kStreamDataReconnecting)), 0);
        for (const ReceivedFrame &f : firsts)
            QCOMPARE(f.param >> 16, 1u);
    }
};

QTEST_GUILESS_MAIN(TestStreamManager)
#include "tst_streammanager.moc"
