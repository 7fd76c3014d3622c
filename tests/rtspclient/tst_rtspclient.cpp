// The RTSP client layer against the simulated recorder's real RTSP server: live,
// channels added and removed, recorded video with its controls, talk-back, the bounds
// of a failing open, reconnection, and the guarantees of Close.
#include "AnnexB.h"
#include "ClipPictures.h"
#include "DeviceSim.h"
#include "FrameCollector.h"
#include "RtspClient.h"
#include "RtspClientSettings.h"
#include "ThreadCheckBuild.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QThread>
#include <QtTest>

#include <algorithm>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

const qint64 kSpanStart = QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();

bool hasNal(const QByteArray &payload, bool h265, int type)
{
    for (int i = 0; i + 3 < payload.size(); ++i) {
        if (payload[i] == 0 && payload[i + 1] == 0 && payload[i + 2] == 1) {
            const auto header = static_cast<unsigned char>(payload[i + 3]);
            if ((h265 ? (header >> 1) & 0x3f : header & 0x1f) == type)
                return true;
        }
    }
    return false;
}

QByteArray seekPayload(qint64 utcSeconds)
{
    const QDateTime t = QDateTime::fromSecsSinceEpoch(utcSeconds, Qt::UTC);
    QByteArray p(12, '\0');
    const uint16_t year = uint16_t(t.date().year());
    std::memcpy(p.data(), &year, 2);
    p[2] = char(t.date().month());
    p[3] = char(t.date().day());
    p[4] = char(t.time().hour());
    p[5] = char(t.time().minute());
    p[6] = char(t.time().second());
    return p;
}

int control(int handle, int command, int value)
{
    return Mavo_RTSPClient_Control(handle, command, kRtspTagMedia, &value, sizeof value, 0, 0);
}

// Waits until no frame has come for `quietMs` (within a generous bound).
void waitForQuiet(const FrameCollector &collector, int quietMs = 300)
{
    QElapsedTimer all;
    all.start();
    QElapsedTimer still;
    still.start();
    size_t seen = collector.frames().size();
    while (still.elapsed() < quietMs && all.elapsed() < 30000) {
        QTest::qWait(20);
        const size_t now = collector.frames().size();
        if (now != seen) {
            seen = now;
            still.restart();
        }
    }
}

// The pictures a connection delivers, each whole with its header.
struct WholePictures
{
    std::mutex mutex;
    std::vector<std::pair<R6FrameHeader, QByteArray>> frames;
    static void onData(int, int dataType, unsigned int, char *data, int length, void *user)
    {
        R6FrameHeader header{};
        if (dataType != 7 || !r6ReadFrameHeader(data, length, &header) || header.uiFrameType == R6_FRAME_AUDIO)
            return;
        auto *self = static_cast<WholePictures *>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        self->frames.emplace_back(header, QByteArray(data + kR6FrameHeaderSize, length - kR6FrameHeaderSize));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    std::vector<std::pair<R6FrameHeader, QByteArray>> taken()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

// Opens and starts delivering, as the stream sessions do.
int openStarted(const QByteArray &url, int mode, FrameCollector &collector, const char *password = "admin123")
{
    const int handle = Mavo_RTSPClient_Open_V2(url.constData(), 3, mode, FrameCollector::onData, "admin", password,
                                               &collector);
    if (handle > 0) {
        control(handle, kRtspBufferSize, 0x200000);
        Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
    }
    return handle;
}

// Closes a handle when a test leaves, also when it fails half-way, before the consumer
// it delivers to goes: declare it after the collector.
struct ClosingHandle
{
    int handle = 0;
    ~ClosingHandle()
    {
        if (handle > 0)
            Mavo_RTSPClient_Close(handle);
    }
};

double recordedSeconds(const ReceivedFrame &f)
{
    return f.header.uiTimeSec + f.header.uiTimeUsec / 1e6;
}

} // namespace

class TestRtspClient : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceSim> m_nvr;
    std::unique_ptr<DeviceSim> m_bFrames; // its main streams have B-frames
    RtspClientSettings m_defaults;

    QByteArray url(const QString &path) const
    {
        return QStringLiteral("rtsp://%1:%2%3").arg(m_nvr->address()).arg(m_nvr->rtspPort()).arg(path).toUtf8();
    }

    // Requests of one method the device carried out so far.
    int requests(const QString &method) const
    {
        int n = 0;
        for (const QJsonValue &v : m_nvr->rtspLog())
            n += v.toObject().value("method").toString() == method;
        return n;
    }

    // Waits until no frame has come for `quietMs`; false when frames keep coming.
    static bool waitQuiet(const FrameCollector &collector, int quietMs)
    {
        for (int round = 0; round < 100; ++round) {
            const size_t before = collector.frames().size();
            QTest::qWait(quietMs);
            if (collector.frames().size() == before)
                return true;
        }
        return false;
    }

    // Agents of the connections numbered from `fromHandle` on that played a path, as the
    // server saw them. A connection an earlier test closed may have sent a PLAY the
    // device reads only after this test cleared its log; its number is lower.
    QStringList playedBy(const QString &path, int fromHandle) const
    {
        static const QRegularExpression number(QStringLiteral("\\(connection (\\d+)\\)"));
        QStringList agents;
        for (const QJsonValue &v : m_nvr->rtspLog()) {
            const QJsonObject e = v.toObject();
            if (e.value("method").toString() != "PLAY" || e.value("path").toString() != path)
                continue;
            const QString agent = e.value("agent").toString();
            const QRegularExpressionMatch m = number.match(agent);
            if (!m.hasMatch() || m.captured(1).toInt() >= fromHandle)
                agents << agent;
        }
        return agents;
    }

private slots:
    void initTestCase()
    {
        Mavo_RTSPClient_Init(1);
        DeviceSim::Options options;
        options.profile = "nvr";
        options.rtspPort = 0;
        m_nvr = std::make_unique<DeviceSim>(options);
        QVERIFY(m_nvr->start());
        QVERIFY(m_nvr->rtspPort() > 0);
        m_defaults = rtspClientSettings();
    }

    void init()
    {
        setRtspClientSettings(m_defaults);
        QVERIFY(m_nvr->setRtspRunning(true));
        QVERIFY(m_nvr->setRtspStalled(false));
        QVERIFY(m_nvr->setLiveStepBack({}, 0));
        QVERIFY(m_nvr->clearRtspLog());
    }

    void cleanupTestCase() { Mavo_RTSPClient_Init(0); }

    // ---- live ----

    // A device whose main streams have B-frames sends its pictures in decode order, each
    // stamped with the time it is shown at. Every picture the client hands on decodes to
    // the clip's picture (an MD5 of each, against the clip decoded by FFmpeg from its
    // file), and keeps its own time: in the order the decoder shows them, each picture's
    // time and uiPts lie whole frames after the one shown before (a live device skips a
    // frame when it was held up), never at its arrival.
    void bFramePicturesKeepTheirTimes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("h265");
        QTest::newRow("live H.264") << "/live/ch1/0" << int(kRtspModeLive) << false;
        QTest::newRow("live H.265") << "/live/ch2/0" << int(kRtspModeLive) << true;
        QTest::newRow("recorded H.264") << "/playback/ch1?start=20240305000000&stop=20240305010000"
                                        << int(kRtspModeRecorded) << false;
        QTest::newRow("recorded H.265") << "/playback/ch2?start=20240305000000&stop=20240305010000"
                                        << int(kRtspModeRecorded) << true;
    }

    void bFramePicturesKeepTheirTimes()
    {
        QFETCH(QString, path);
        QFETCH(int, mode);
        QFETCH(bool, h265);
        if (!m_bFrames) {
            DeviceSim::Options options;
            options.profile = "nvr";
            options.rtspPort = 0;
            options.extraArgs = QStringList{"--b-frame-channels", "1,2"};
            m_bFrames = std::make_unique<DeviceSim>(options);
            QVERIFY(m_bFrames->start());
            // Channel 2, the recorder's H.265 one, recorded the same hour as channel 1.
            QVERIFY(m_bFrames->setStore("frmVideoRecordsQuery",
                                        QJsonObject{{"Records", QJsonArray{QJsonArray{1, 1709596800, 1709600400}}}}, 2));
        }
        QString error;
        const QString clipPath = qEnvironmentVariable("ORVEX_TOOLS_DIR") + (h265 ? "/devicesim-media/main-b.h265"
                                                                                 : "/devicesim-media/main-b.h264");
        const playtest::ReorderedClip clip =
            playtest::loadReorderedClip(clipPath, h265 ? calvanetest::Codec::H265 : calvanetest::Codec::H264, &error);
        QVERIFY2(!clip.units.isEmpty(), qPrintable(error));
        QVector<QByteArray> clipUnits;
        for (const calvanetest::AccessUnit &u : clip.units)
            clipUnits << u.data;
        const QVector<playtest::DecodedPicture> reference = playtest::decodeUnits(clipUnits, h265, true, &error);
        QCOMPARE(reference.size(), clip.units.size());
        QHash<QByteArray, int> unitOf; // a picture of the clip -> the unit it is decoded from
        for (const playtest::DecodedPicture &p : reference)
            unitOf.insert(p.md5, p.unit);
        QCOMPARE(unitOf.size(), reference.size());

        WholePictures received;
        const QByteArray target = QStringLiteral("rtsp://%1:%2%3").arg(m_bFrames->address()).arg(m_bFrames->rtspPort()).arg(path).toUtf8();
        const int handle = Mavo_RTSPClient_Open_V2(target.constData(), 3, mode, WholePictures::onData, "admin", "admin123", &received);
        ClosingHandle guard{handle};
        QVERIFY(handle > 0);
        control(handle, kRtspBufferSize, 0x200000);
        Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        // Past the clip's end, so that it loops once.
        const size_t wanted = size_t(clip.units.size()) + 30;
        QTRY_VERIFY_WITH_TIMEOUT(received.count() >= wanted, 60000);
        Mavo_RTSPClient_Close(handle);
        guard.handle = 0;
        std::vector<std::pair<R6FrameHeader, QByteArray>> frames;
        {
            std::lock_guard<std::mutex> lock(received.mutex);
            frames = received.frames;
        }
        QVERIFY(r6IsKeyFrameType(frames.front().first.uiFrameType));

        QVector<QByteArray> units;
        for (const auto &f : frames)
            units << f.second;
        const QVector<playtest::DecodedPicture> decoded = playtest::decodeUnits(units, h265, false, &error);
        QVERIFY2(decoded.size() + 8 >= units.size(), qPrintable(error));
        // Where in the clip the stream began, from its first picture.
        QVERIFY(decoded.front().unit == 0);
        QVERIFY(unitOf.contains(decoded.front().md5));
        const int firstUnit = unitOf.value(decoded.front().md5);
        const int n = clip.units.size();
        // The k-th picture received, shown at this slot of the looping clip.
        auto shownAt = [&](int k) { return (firstUnit + k) / n * n + clip.shownAt[(firstUnit + k) % n]; };
        auto timeUs = [&](int k) { return qint64(frames[size_t(k)].first.uiTimeSec) * 1000000 + frames[size_t(k)].first.uiTimeUsec; };
        int reordered = 0;
        for (int j = 0; j < decoded.size(); ++j) {
            const int k = decoded[j].unit;
            QVERIFY2(unitOf.value(decoded[j].md5, -1) == (firstUnit + k) % n,
                     qPrintable(QStringLiteral("picture %1 is not the clip's picture %2").arg(j).arg((firstUnit + k) % n)));
            reordered += k != j ? 1 : 0;
            if (j == 0)
                continue;
            const int before = decoded[j - 1].unit;
            QVERIFY(shownAt(k) > shownAt(before));
            // A recorded picture's times are its recording's, exactly. A live one's follow
            // the clock, which a machine too busy to read the stream in time draws closer
            // to the stream's; in the order pictures are shown they never go back,
            // whatever the load.
            const qint64 shownSteps = shownAt(k) - shownAt(before);
            const qint64 step = timeUs(k) - timeUs(before);
            const qint64 ptsStep = qint32(frames[size_t(k)].first.uiPts - frames[size_t(before)].first.uiPts);
            const bool recorded = mode == kRtspModeRecorded;
            QVERIFY2(step > 0 && ptsStep > 0 && (!recorded || (step == shownSteps * 40000 && ptsStep == shownSteps * 3600)),
                     qPrintable(QStringLiteral("picture %1 is %2 us (%3 ticks) after the one shown before")
                                    .arg(j).arg(step).arg(ptsStep)));
        }
        QVERIFY(reordered > 0);
    }


    // A camera without B-frames whose clock is set back as it sends (0.1, 0.5 and 1.9 s,
    // as NTP sets it): it declares no reordering, so each step back begins a new time line.
    // Every picture the camera sent is handed on (the clip's pictures one after the other,
    // as FFmpeg decodes them), each after the one before in time and in its 90 kHz stamp.
    void liveClockSetBackLosesNothing_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("h265");
        QTest::newRow("H.264") << "/live/ch1/0" << false;
        QTest::newRow("H.265") << "/live/ch2/0" << true;
    }

    void liveClockSetBackLosesNothing()
    {
        QFETCH(QString, path);
        QFETCH(bool, h265);
        QString error;
        QFile clipFile(qEnvironmentVariable("ORVEX_TOOLS_DIR") + (h265 ? "/devicesim-media/main.h265"
                                                                        : "/devicesim-media/main.h264"));
        QVERIFY(clipFile.open(QIODevice::ReadOnly));
        QVector<QByteArray> clipUnits;
        const calvanetest::Codec codec = h265 ? calvanetest::Codec::H265 : calvanetest::Codec::H264;
        for (const calvanetest::AccessUnit &u : calvanetest::splitAccessUnits(clipFile.readAll(), codec))
            clipUnits << u.data;
        const QVector<playtest::DecodedPicture> clip = playtest::decodeUnits(clipUnits, h265, true, &error);
        QVERIFY2(clip.size() == clipUnits.size(), qPrintable(error));
        QHash<QByteArray, int> slotOf;
        for (int i = 0; i < clip.size(); ++i)
            slotOf.insert(clip[i].md5, i);
        QCOMPARE(slotOf.size(), clip.size());

        // A step back every 2.2 s, not at a whole second: within a group of pictures.
        QVERIFY(m_nvr->setLiveStepBack({100, 500, 1900}, 2200));
        WholePictures received;
        const QByteArray target = url(path);
        const int handle = Mavo_RTSPClient_Open_V2(target.constData(), 3, kRtspModeLive, WholePictures::onData, "admin",
                                                   "admin123", &received);
        ClosingHandle guard{handle};
        QVERIFY(handle > 0);
        control(handle, kRtspBufferSize, 0x200000);
        Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        // All three steps back, and two seconds after the last.
        QTRY_VERIFY_WITH_TIMEOUT(received.count() >= 3 * 55 + 50, 60000);
        Mavo_RTSPClient_Close(handle);
        guard.handle = 0;
        const auto frames = received.taken();
        QVector<QByteArray> units;
        for (const auto &f : frames)
            units << f.second;
        const QVector<playtest::DecodedPicture> decoded = playtest::decodeUnits(units, h265, true, &error);
        QVERIFY2(decoded.size() == units.size(), qPrintable(error));
        auto timeUs = [](const R6FrameHeader &h) { return qint64(h.uiTimeSec) * 1000000 + h.uiTimeUsec; };
        for (int i = 0; i < decoded.size(); ++i) {
            QVERIFY2(slotOf.contains(decoded[i].md5), qPrintable(QStringLiteral("picture %1 is not the clip's").arg(i)));
            if (i == 0)
                continue;
            QVERIFY2(slotOf.value(decoded[i].md5) == (slotOf.value(decoded[i - 1].md5) + 1) % clip.size(),
                     qPrintable(QStringLiteral("picture %1 does not follow the one before").arg(i)));
            const R6FrameHeader &before = frames[size_t(decoded[i - 1].unit)].first;
            const R6FrameHeader &now = frames[size_t(decoded[i].unit)].first;
            QVERIFY2(timeUs(now) > timeUs(before), qPrintable(QStringLiteral("picture %1 is %2 us after the one before")
                                                                  .arg(i).arg(timeUs(now) - timeUs(before))));
            QVERIFY(qint32(now.uiPts - before.uiPts) > 0);
        }
    }

    void liveFramesBeginWithKeyFrame_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("sub");
        QTest::addColumn<bool>("h265");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("main H.264") << "/live/ch1/0" << 1 << false << false << 1280 << 720;
        QTest::newRow("main H.265") << "/live/ch2/0" << 2 << false << true << 1280 << 720;
        QTest::newRow("sub stream") << "/live/ch3/1" << 3 << true << false << 640 << 360;
    }

    void liveFramesBeginWithKeyFrame()
    {
        QFETCH(QString, path);
        QFETCH(int, channel);
        QFETCH(bool, sub);
        QFETCH(bool, h265);
        QFETCH(int, width);
        QFETCH(int, height);
        FrameCollector collector;
        const int handle = openStarted(url(path), kRtspModeLive, collector);
        ClosingHandle guard{handle};
        QVERIFY(handle > 0);
        QVERIFY(collector.waitFor([](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= 30
                   && FrameCollector::count(f, [](const ReceivedFrame &r) { return r.header.uiFrameType == R6_FRAME_AUDIO; }) >= 5;
        }));
        Mavo_RTSPClient_Close(handle);
        const FrameCollector::Frames frames = collector.frames();

        const ReceivedFrame &first = frames.front();
        QCOMPARE(first.header.uiFrameType, sub ? uint32_t(R6_FRAME_SUB_VIDEO_KEY) : uint32_t(R6_FRAME_VIDEO_KEY));
        QVERIFY2(hasNal(first.payload, h265, h265 ? 33 : 7) && hasNal(first.payload, h265, h265 ? 34 : 8),
                 "the first frame carries its parameter sets");
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        int keys = 0;
        int pictures = 0;
        const ReceivedFrame *previous = nullptr;
        QList<qint64> steps;
        for (const ReceivedFrame &f : frames) {
            QCOMPARE(f.handle, handle);
            QCOMPARE(f.dataType, 7);
            QCOMPARE(f.param >> 16, unsigned(channel));
            QCOMPARE(f.header.uiStartId, kR6FrameStartId);
            QCOMPARE(int(f.header.uiDataLen), f.length - kR6FrameHeaderSize);
            QVERIFY(qAbs(qint64(f.header.uiTimeSec) - now) <= 5);
            QVERIFY(f.header.uiTimeUsec < 1000000);
            if (f.header.uiFrameType == R6_FRAME_AUDIO) {
                QCOMPARE(f.header.ucAudioCodec(), kR6AudioCodecG711U);
                QCOMPARE(f.header.uiPts, 0u);
                continue;
            }
            const bool key = r6IsKeyFrameType(f.header.uiFrameType);
            QCOMPARE(f.header.uiFrameType, sub ? (key ? 18u : 19u) : (key ? 1u : 9u));
            QCOMPARE(int(f.header.usWidth), width);
            QCOMPARE(int(f.header.usHeight), height);
            QCOMPARE(f.header.ucCodec, h265 ? uint8_t(R6_CODEC_H265_ALT) : uint8_t(R6_CODEC_H264));
            QCOMPARE(f.header.ucPixFmt, uint8_t(0));
            if (key)
                QVERIFY(hasNal(f.payload, h265, h265 ? 33 : 7));
            if (previous) {
                QCOMPARE(f.header.uiFrameId, previous->header.uiFrameId + 1);
                const qint64 step = qint64(f.header.uiPts) - qint64(previous->header.uiPts);
                QVERIFY2(step > 0, qPrintable(QString::number(step)));
                steps << step;
            }
            previous = &f;
            keys += key ? 1 : 0;
            ++pictures;
        }
        QVERIFY(keys >= 1 && keys < pictures);
        // 25 pictures a second: 40 ms apart, 3600 ticks of 90 kHz. The device stamps
        // pictures when it sends them, so on a busy machine single steps stretch; the
        // usual step shows the clock rate.
        QVERIFY(!steps.isEmpty());
        std::sort(steps.begin(), steps.end());
        const qint64 median = steps.at(steps.size() / 2);
        QVERIFY2(median > 2000 && median < 5500, qPrintable(QString::number(median)));
    }

    void nothingBeforeStartNorAfterClose()
    {
        FrameCollector collector;
        const int handle = Mavo_RTSPClient_Open_V2(url("/live/ch1/1").constData(), 3, kRtspModeLive,
                                                   FrameCollector::onData, "admin", "admin123", &collector);
        QVERIFY(handle > 0);
        QTest::qWait(400);
        QCOMPARE(int(collector.frames().size()), 0);
        QVERIFY(playedBy("/live/ch1/1", handle).isEmpty());
        QCOMPARE(Mavo_RTSPClient_Control(handle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0), 0);
        QVERIFY(collector.waitFor([](const FrameCollector::Frames &f) { return f.size() >= 3; }));
        QCOMPARE(Mavo_RTSPClient_Close(handle), 0);
        const size_t atClose = collector.frames().size();
        QTest::qWait(200);
        QCOMPARE(collector.frames().size(), atClose);
        // A closed handle is gone and its number is never given out again.
        QCOMPARE(Mavo_RTSPClient_Close(handle), -1);
        QCOMPARE(control(handle, kRtspPause, 1), -1);
        FrameCollector other;
        const int next = openStarted(url("/live/ch1/1"), kRtspModeLive, other);
        QVERIFY(next > handle);
        Mavo_RTSPClient_Close(next);
    }

    // Channels of one device and stream join and leave a connection; each is a session
    // of its own at the device, under the same connection.
    void channelsAddedAndRemoved()
    {
        FrameCollector collector;
        const int handle = openStarted(url("/live/ch1/1"), kRtspModeLive, collector);
        ClosingHandle guard{handle};
        QVERIFY(handle > 0);
        QCOMPARE(control(handle, kRtspAddChannel, -3), 0);
        QCOMPARE(control(handle, kRtspAddChannel, -3), 0); // already carried: nothing new
        auto ofChannel = [](int ch) {
            return [ch](const ReceivedFrame &f) { return f.param >> 16 == unsigned(ch) && FrameCollector::isVideo(f); };
        };
        QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, ofChannel(1)) >= 10 && FrameCollector::count(f, ofChannel(3)) >= 10;
        }));
        for (const ReceivedFrame &f : collector.frames()) {
            if (f.param >> 16 == 3 && FrameCollector::isVideo(f))
                QVERIFY(f.header.uiFrameType == R6_FRAME_SUB_VIDEO_KEY || f.header.uiFrameType == R6_FRAME_SUB_VIDEO);
        }
        const QStringList first = playedBy("/live/ch1/1", handle);
        const QStringList third = playedBy("/live/ch3/1", handle);
        QCOMPARE(first.size(), 1);
        QCOMPARE(third, first);

        QCOMPARE(control(handle, kRtspRemoveChannel, -3), 0);
        QTest::qWait(300);
        const int third0 = FrameCollector::count(collector.frames(), ofChannel(3));
        const int first0 = FrameCollector::count(collector.frames(), ofChannel(1));
        QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, ofChannel(1)) >= first0 + 10;
        }));
        QCOMPARE(FrameCollector::count(collector.frames(), ofChannel(3)), third0);
        Mavo_RTSPClient_Close(handle);
    }

    // ---- failures ----

    void openFailsWithinItsBound_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("wrong password") << "password";
        QTest::newRow("no such stream") << "stream";
        QTest::newRow("port closed") << "closed";
        QTest::newRow("peer never answers") << "silent";
    }

    void openFailsWithinItsBound()
    {
        QFETCH(QString, what);
        RtspClientSettings settings = m_defaults;
        settings.connectTimeoutMs = 600;
        setRtspClientSettings(settings);
        QTcpServer silent; // accepts and never says a word
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 closedPort = closed.serverPort();
        closed.close();
        QByteArray target = url("/live/ch1/0");
        const char *password = "admin123";
        if (what == "password")
            password = "admin124";
        else if (what == "stream")
            target = url("/live/ch99/0");
        else if (what == "closed")
            target = "rtsp://127.0.0.1:" + QByteArray::number(closedPort) + "/live/ch1/0";
        else
            target = "rtsp://127.0.0.1:" + QByteArray::number(silent.serverPort()) + "/live/ch1/0";
        FrameCollector collector;
        std::atomic<int> handle{-1};
        std::thread opener([&] { handle = openStarted(target, kRtspModeLive, collector, password); });
        // The event loop runs meanwhile, so the silent server accepts; the open ends by
        // its own connect time-out, the bound is only against a hang.
        (void)QTest::qWaitFor([&] { return handle >= 0; }, 60000);
        opener.join();
        QCOMPARE(handle.load(), 0);
    }

    // A connection the device is slow to answer holds up none of its others: the other
    // channels open while the first one's DESCRIBE is still held.
    void slowConnectionHoldsUpNoOther()
    {
        QVERIFY(m_nvr->holdRtspDescribes("/live/ch1/1"));
        FrameCollector heldCollector;
        ClosingHandle heldHandle;
        std::atomic<int> held{-1};
        std::thread opener([&] { held = openStarted(url("/live/ch1/1"), kRtspModeLive, heldCollector); });
        auto joinOpener = qScopeGuard([&] {
            m_nvr->holdRtspDescribes(QString());
            opener.join();
            heldHandle.handle = held;
        });
        QTRY_COMPARE_WITH_TIMEOUT(m_nvr->rtspState().value("describesHeld").toInt(), 1, 30000);

        // More than a handful, so that a device serving its connections on a few shared
        // threads would put one of them behind the held request.
        FrameCollector collectors[7];
        ClosingHandle handles[7];
        for (int i = 0; i < 7; ++i) {
            const int ch = i + 2;
            handles[i].handle = openStarted(url(QStringLiteral("/live/ch%1/1").arg(ch)), kRtspModeLive, collectors[i]);
            QVERIFY2(handles[i].handle > 0, qPrintable(QStringLiteral("channel %1").arg(ch)));
        }
        QCOMPARE(m_nvr->rtspState().value("describesHeld").toInt(), 1);
    }

    // ---- reconnection ----

    // A camera that restarts (its port closes with every connection) or hangs (nothing
    // comes for the data time-out) is connected again under the same handle, and the
    // picture comes back beginning with a key frame. Its consumer is told first, why:
    // the device closed the connection, or nothing came from it.
    void liveStreamSurvivesDeviceTrouble_data()
    {
        QTest::addColumn<bool>("hang");
        QTest::newRow("restart") << false;
        QTest::newRow("hang") << true;
    }

    void liveStreamSurvivesDeviceTrouble()
    {
        QFETCH(bool, hang);
        RtspClientSettings settings = m_defaults;
        settings.firstRetryMs = 100;
        settings.dataTimeoutMs = 400;
        setRtspClientSettings(settings);
        FrameCollector collector;
        const int handle = openStarted(url("/live/ch1/1"), kRtspModeLive, collector);
        ClosingHandle guard{handle};
        QVERIFY(handle > 0);
        QVERIFY(collector.waitFor([](const FrameCollector::Frames &f) { return f.size() >= 5; }));
        QVERIFY(hang ? m_nvr->setRtspStalled(true) : m_nvr->setRtspRunning(false));
        // What the client had received before the device went away is handed on first;
        // a slow machine (or a sanitizer) may take a while over it.
        waitForQuiet(collector);
        const size_t before = collector.frames().size();
        if (hang) // connected again while the camera still hangs
            QTRY_VERIFY_WITH_TIMEOUT(playedBy("/live/ch1/1", handle).size() >= 2, 5000);
        else
            QTest::qWait(300);
        // Nothing while the device is away (a hung one may hand a new session its first
        // picture, and then the word that the stream still waits), but the word that it
        // fell silent or closed the connection, before it is connected again.
        FrameCollector::Frames told = collector.frames();
        const auto noticeAt = [](const ReceivedFrame &f) { return f.dataType == kRtspDataReconnecting; };
        // The word may come before the frames it follows are all handed on.
        const auto firstNotice = std::find_if(told.begin(), told.end(), noticeAt);
        QVERIFY(firstNotice != told.end());
        QCOMPARE(firstNotice->param, (hang ? kRtspLostSilent : kRtspLostClosed) | 1u << 16);
        QVERIFY(std::all_of(told.begin(), firstNotice, [](const ReceivedFrame &f) { return f.dataType == 7; }));
        FrameCollector::Frames away(told.begin() + long(before), told.end());
        const int words = FrameCollector::count(away, [](const ReceivedFrame &f) {
            return f.dataType == kRtspDataReconnecting || f.dataType == kRtspDataWaiting;
        });
        QVERIFY(int(away.size()) - words <= (hang ? 2 : 0));
        QVERIFY(hang ? m_nvr->setRtspStalled(false) : m_nvr->setRtspRunning(true));
        QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= int(before) + 10;
        }));
        const FrameCollector::Frames frames = collector.frames();
        const auto resumed = std::find_if(frames.begin() + long(before), frames.end(), FrameCollector::isVideo);
        QVERIFY(resumed != frames.end());
        QCOMPARE(resumed->handle, handle);
        QCOMPARE(resumed->header.uiFrameType, uint32_t(R6_FRAME_SUB_VIDEO_KEY));
        const QStringList agents = playedBy("/live/ch1/1", handle);
        QVERIFY(agents.size() >= 2);
        QCOMPARE(QSet<QString>(agents.begin(), agents.end()).size(), 1); // one connection throughout
        Mavo_RTSPClient_Close(handle);
    }

    // ---- recorded video ----

    void recordedVideoFollowsItsControls()
    {
        FrameCollector collector;
        const QByteArray target = url("/playback/ch1?start=20240305000000&stop=20240305010000");
        const int handle = openStarted(target, kRtspModeRecorded, collector);
        ClosingHandle guard{handle};
        QVERIFY(handle > 0);
        QVERIFY(collector.waitFor([](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= 10;
        }));
        // The frames carry the recording's time, from the start of the span.
        FrameCollector::Frames frames = collector.frames();
        QCOMPARE(frames.front().header.uiFrameType, uint32_t(R6_FRAME_VIDEO_KEY));
        QCOMPARE(qint64(frames.front().header.uiTimeSec), kSpanStart);
        for (const ReceivedFrame &f : frames) {
            QCOMPARE(f.param, 0u);
            QVERIFY(f.header.uiFrameType == 1 || f.header.uiFrameType == 9 || f.header.uiFrameType == 8);
        }

        // Absolute seek: frames come from the asked time on.
        const qint64 target30 = kSpanStart + 1800;
        QByteArray seek = seekPayload(target30);
        Mavo_RTSPClient_Control(handle, kRtspSeek, kRtspTagMedia, seek.data(), seek.size(), 0, 0);
        QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, [&](const ReceivedFrame &r) {
                       return FrameCollector::isVideo(r) && r.header.uiTimeSec >= target30;
                   }) >= 10;
        }));
        frames = collector.frames();
        const auto afterSeek = std::find_if(frames.begin(), frames.end(), [&](const ReceivedFrame &r) {
            return FrameCollector::isVideo(r) && r.header.uiTimeSec >= target30;
        });
        QCOMPARE(afterSeek->header.uiFrameType, uint32_t(R6_FRAME_VIDEO_KEY));
        QVERIFY(recordedSeconds(*afterSeek) - target30 < 1.0);
        // And back again: the frames' times follow.
        const qint64 target10 = kSpanStart + 600;
        seek = seekPayload(target10);
        collector.clear();
        Mavo_RTSPClient_Control(handle, kRtspSeek, kRtspTagMedia, seek.data(), seek.size(), 0, 0);
        QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, [&](const ReceivedFrame &r) {
                       return FrameCollector::isVideo(r) && r.header.uiTimeSec >= target10
                              && r.header.uiTimeSec < target10 + 60;
                   }) >= 10;
        }));
        frames = collector.frames();
        QVERIFY(recordedSeconds(frames.back()) - target10 < 5.0);

        // Speed step 2: four seconds of recording a second.
        control(handle, kRtspSpeed, 2);
        QTest::qWait(500);
        collector.clear();
        QTest::qWait(1000);
        frames = collector.frames();
        if (!kThreadCheckBuild) {
            QVERIFY(frames.size() > 20);
            const double recorded = recordedSeconds(frames.back()) - recordedSeconds(frames.front());
            const double wall = (frames.back().wallUs - frames.front().wallUs) / 1e6;
            QVERIFY2(recorded / wall > 3.0 && recorded / wall < 5.0, qPrintable(QString::number(recorded / wall)));
        }
        control(handle, kRtspSpeed, 0);

        // Pause: nothing comes; resume: it goes on where it stopped.
        const int pausesBefore = requests("PAUSE");
        control(handle, kRtspPause, 1);
        QTRY_COMPARE_WITH_TIMEOUT(requests("PAUSE"), pausesBefore + 1, 10000);
        // What the device sent before it paused may still be on its way.
        QVERIFY(waitQuiet(collector, 300));
        const FrameCollector::Frames paused = collector.frames();
        QTest::qWait(400);
        QCOMPARE(collector.frames().size(), paused.size());
        control(handle, kRtspPause, 0);
        QVERIFY(collector.waitFor([&](const FrameCollector::Frames &f) { return f.size() >= paused.size() + 10; }, 60000));
        frames = collector.frames();
        const double pausedAt = recordedSeconds(paused.back()) - kSpanStart;
        const double resumedAt = recordedSeconds(frames[paused.size()]) - kSpanStart;
        QVERIFY2(qAbs(resumedAt - pausedAt) < 1.0,
                 qPrintable(QStringLiteral("paused at %1 s into the span, resumed at %2 s").arg(pausedAt).arg(resumedAt)));

        // Key frames only: one picture a second of recording, all of them key frames.
        control(handle, kRtspKeyFramesOnly, 1);
        QTest::qWait(200);
        collector.clear();
        // Three seconds of recording, which a machine that runs far behind takes long to send.
        const bool threeKeyFrames = collector.waitFor([](const FrameCollector::Frames &f) {
            return FrameCollector::count(f, FrameCollector::isVideo) >= 3;
        }, 90000);
        QVERIFY2(threeKeyFrames, qPrintable(QStringLiteral("%1 frames, %2 of them video")
                                                .arg(collector.frames().size())
                                                .arg(FrameCollector::count(collector.frames(), FrameCollector::isVideo))));
        const ReceivedFrame *last = nullptr;
        for (const ReceivedFrame &f : collector.frames()) {
            if (!FrameCollector::isVideo(f))
                continue;
            QCOMPARE(f.header.uiFrameType, uint32_t(R6_FRAME_VIDEO_KEY));
            if (last)
                QVERIFY(recordedSeconds(f) - recordedSeconds(*last) > 0.9);
            last = &f;
        }
        Mavo_RTSPClient_Close(handle);
        QStringList scales;
        for (const QJsonValue &v : m_nvr->rtspLog())
            scales << v.toObject().value("scale").toString();
        QVERIFY(scales.contains("4.000"));
    }

    void recordedVideoNeedsARecording()
    {
        FrameCollector collector;
        QCOMPARE(openStarted(url("/playback/ch1?start=20240306000000&stop=20240306010000"), kRtspModeRecorded,
                             collector), 0);
    }

    // ---- talk-back ----

    void talkBackBothWays()
    {
        FrameCollector collector;
        const int handle = openStarted(url("/talk/ch1"), kRtspModeTalk, collector);
        ClosingHandle guard{handle};
        QVERIFY(handle > 0);
        QVERIFY(collector.waitFor([](const FrameCollector::Frames &f) { return f.size() >= 5; }));
        for (const ReceivedFrame &f : collector.frames()) {
            QCOMPARE(f.dataType, kRtspDataTalkAudio);
            QVERIFY(f.length > 0 && f.length % kRtspTalkItemBytes == 0);
            QCOMPARE(f.header.uiFrameType, uint32_t(R6_FRAME_AUDIO));
            QCOMPARE(int(f.header.uiDataLen), kRtspTalkBlockBytes);
        }
        char block[kRtspTalkBlockBytes];
        for (int i = 0; i < 25; ++i) {
            std::memset(block, 0x55 + i, sizeof block);
            QCOMPARE(Mavo_RTSPClient_Control(handle, kRtspTalkAudio, kRtspTagTalk, block, sizeof block, 0, 0), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(m_nvr->rtspState().value("backchannel").toObject().value("/talk/ch1").toObject()
                                      .value("bytes").toInt(), 25 * kRtspTalkBlockBytes, 5000);
        Mavo_RTSPClient_Close(handle);
    }

    // ---- Close ----

    // Close waits for a callback that is running, returns while the consumer is slow, and
    // no frame reaches a consumer after it returned; a consumer may close its own handle
    // from its callback.
    void closeGuarantees()
    {
        std::atomic<bool> closed{false};
        std::atomic<int> late{0};
        FrameCollector slow;
        slow.hook = [&](const ReceivedFrame &) {
            if (closed)
                ++late;
            QThread::msleep(30); // a consumer that blocks: the reader waits for it
        };
        std::vector<int> handles;
        for (const char *path : {"/live/ch1/1", "/live/ch2/1", "/live/ch3/0"}) {
            handles.push_back(openStarted(url(path), kRtspModeLive, slow));
            QVERIFY(handles.back() > 0);
        }
        QVERIFY(slow.waitFor([](const FrameCollector::Frames &f) { return f.size() >= 20; }));
        for (int h : handles)
            QCOMPARE(Mavo_RTSPClient_Close(h), 0);
        closed = true;
        QTest::qWait(200);
        QCOMPARE(late.load(), 0);

        // A consumer blocked in its callback holds its reader (and the socket) back;
        // Close waits for it to return and then ends the connection.
        std::atomic<bool> release{false};
        std::atomic<bool> blocked{false};
        FrameCollector stuck;
        stuck.hook = [&](const ReceivedFrame &) {
            blocked = true;
            while (!release)
                QThread::msleep(5);
        };
        const int stuckHandle = openStarted(url("/playback/ch1?start=20240305000000&stop=20240305010000"),
                                            kRtspModeRecorded, stuck);
        QVERIFY(stuckHandle > 0);
        QTRY_VERIFY_WITH_TIMEOUT(blocked.load(), 5000);
        std::atomic<bool> stuckClosed{false};
        std::thread closer([&] {
            Mavo_RTSPClient_Close(stuckHandle);
            stuckClosed = true;
        });
        QTest::qWait(200);
        QVERIFY(!stuckClosed); // still inside the consumer's callback
        const size_t delivered = stuck.frames().size();
        release = true;
        closer.join();
        QVERIFY(stuck.frames().size() <= delivered + 1);

        // A consumer that closes its connection from its own callback. Nothing joins the
        // reader then, so saying it closed is the last thing the consumer does: it may go
        // once the test has seen that.
        struct SelfCloser
        {
            std::atomic<int> afterOwnClose{0};
            std::atomic<bool> ownClosed{false};
            static void onData(int handle, int, unsigned int, char *, int, void *user)
            {
                auto *self = static_cast<SelfCloser *>(user);
                if (self->ownClosed) {
                    ++self->afterOwnClose;
                    return;
                }
                if (Mavo_RTSPClient_Close(handle) != 0)
                    ++self->afterOwnClose;
                self->ownClosed = true;
            }
        } self;
        const int selfHandle = Mavo_RTSPClient_Open_V2(url("/live/ch1/1").constData(), 3, kRtspModeLive,
                                                       SelfCloser::onData, "admin", "admin123", &self);
        QVERIFY(selfHandle > 0);
        Mavo_RTSPClient_Control(selfHandle, kRtspStart, kRtspTagMedia, nullptr, 0, 0, 0);
        QTRY_VERIFY_WITH_TIMEOUT(self.ownClosed.load(), 5000);
        QTest::qWait(300);
        QCOMPARE(self.afterOwnClose.load(), 0);
        QCOMPARE(Mavo_RTSPClient_Close(selfHandle), -1);
    }
};

QTEST_GUILESS_MAIN(TestRtspClient)
#include "tst_rtspclient.moc"
