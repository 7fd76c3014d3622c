// The simulated recorder's recorded video, spoken to by a bare RTSP client that reads
// only when told: where a PLAY moves the video, the first packet from there, the pace,
// and an answer that comes even while the client lags behind the stream; and the shapes
// its live video takes when told, and what a sender or its link held hands over.
#include "DeviceSim.h"
#include "RtspDigest.h"
#include "RtspMessage.h"
#include "RtspSocket.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QThread>
#include <QtTest>

#include <chrono>
#include <thread>

#include <signal.h>

namespace {

const qint64 kSpanStart = QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::UTC).toSecsSinceEpoch();
const char kSpanPath[] = "/playback/ch1?start=20240305000000&stop=20240305010000";
constexpr quint32 kNtpUnixOffset = 2208988800U;

// One RTP packet as the recorder sent it: its channel, sequence number and the
// recording's time it carries (ONVIF replay extension), seconds from the span's start.
struct Packet
{
    int channel = -1;
    quint16 seq = 0;
    quint32 rtpTime = 0;
    bool hasTime = false;
    bool cleanPoint = false;
    double recorded = 0;
    bool marker = false;
    // H.264: the packet carries a slice (part of a picture), of a key picture.
    bool slice = false;
    bool keySlice = false;
    qint64 arrivedMs = 0; // when the client read it, from the session's opening
};

Packet readPacket(int channel, const uint8_t *data, size_t size)
{
    Packet p;
    p.channel = channel;
    if (size < 12)
        return p;
    p.seq = quint16(data[2] << 8 | data[3]);
    p.rtpTime = quint32(data[4]) << 24 | quint32(data[5]) << 16 | quint32(data[6]) << 8 | data[7];
    p.marker = data[1] & 0x80;
    const size_t ext = 12 + 4 * size_t(data[0] & 0x0f);
    size_t payload = ext;
    if ((data[0] & 0x10) && size >= ext + 4)
        payload += 4 + 4 * size_t(data[ext + 2] << 8 | data[ext + 3]);
    auto noteUnit = [&p](int type) {
        p.slice = p.slice || type == 1 || type == 5;
        p.keySlice = p.keySlice || type == 5;
    };
    if (payload + 1 < size) {
        const int type = data[payload] & 0x1f;
        if (type == 28) { // FU-A: the fragmented unit's type
            noteUnit(data[payload + 1] & 0x1f);
        } else if (type == 24) { // STAP-A: every unit's
            for (size_t at = payload + 1; at + 2 < size; at += 2 + size_t(data[at] << 8 | data[at + 1]))
                noteUnit(data[at + 2] & 0x1f);
        } else {
            noteUnit(type);
        }
    }
    if (!(data[0] & 0x10) || size < ext + 16 || (data[ext] << 8 | data[ext + 1]) != 0xABAC)
        return p;
    quint64 ntp = 0;
    for (int i = 0; i < 8; ++i)
        ntp = ntp << 8 | data[ext + 4 + i];
    p.hasTime = true;
    p.cleanPoint = data[ext + 12] & 0x80;
    p.recorded = double(qint64(ntp >> 32) - kNtpUnixOffset - kSpanStart) + double(ntp & 0xffffffffU) / 4294967296.0;
    return p;
}

// How far each picture of a clip is shown from where it is decoded, in pictures, from
// the presentation times beside it (<clip>.packets); empty when they cannot be read.
QVector<int> reorderOf(const QString &clipPath)
{
    QFile file(clipPath + QStringLiteral(".packets"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QVector<int> reorder;
    qint64 first = 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        const qint64 pts = line.split(',').value(2).trimmed().toLongLong();
        if (reorder.isEmpty())
            first = pts;
        reorder << int(pts - first - reorder.size());
    }
    return reorder;
}

// The control of every media of a session description.
QList<QByteArray> mediaControls(const QByteArray &sdp)
{
    QList<QByteArray> controls;
    bool inMedia = false;
    for (const QByteArray &line : sdp.split('\n')) {
        const QByteArray l = line.trimmed();
        inMedia = inMedia || l.startsWith("m=");
        if (inMedia && l.startsWith("a=control:"))
            controls << l.mid(10);
    }
    return controls;
}

// RTP-Info's sequence number for a track ("url=...stream=N;seq=S;rtptime=T,...").
int rtpInfoSeq(const QByteArray &rtpInfo, int stream)
{
    for (const QByteArray &entry : rtpInfo.split(',')) {
        if (!entry.contains("stream=" + QByteArray::number(stream) + ';'))
            continue;
        for (const QByteArray &part : entry.split(';')) {
            if (part.trimmed().startsWith("seq="))
                return part.trimmed().mid(4).toInt();
        }
    }
    return -1;
}

// A bare client of one session on interleaved TCP. It reads the connection only inside
// its calls, so between them the recorder's sending backs up as it would for a consumer
// that has fallen behind.
class BareSession
{
public:
    bool open(const QString &host, quint16 port, const QByteArray &path, int receiveBuffer)
    {
        m_auth.setCredentials("admin", "admin123");
        m_opened.start();
        m_url = "rtsp://" + host.toUtf8() + ':' + QByteArray::number(port) + path;
        if (!m_socket.connectTo(host.toUtf8(), port, 10000, receiveBuffer))
            return false;
        RtspResponse described = request("DESCRIBE", m_url, {{"Accept", "application/sdp"}});
        if (described.status != 200)
            return false;
        const QByteArray base = described.header("Content-Base").isEmpty() ? m_url : described.header("Content-Base");
        m_control = base;
        int channel = 0;
        for (const QByteArray &control : mediaControls(described.body)) {
            RtspHeaders headers{{"Transport", "RTP/AVP/TCP;unicast;interleaved=" + QByteArray::number(channel) + '-'
                                                  + QByteArray::number(channel + 1)}};
            if (!m_session.isEmpty())
                headers.append({"Session", m_session});
            const RtspResponse setUp = request("SETUP", base.endsWith('/') ? base + control : base + '/' + control, headers);
            if (setUp.status != 200)
                return false;
            m_session = setUp.header("Session").split(';').front();
            channel += 2;
        }
        return channel == 4 && !m_session.isEmpty();
    }

    // Sends a request of the session and reads until its answer (status 0: none came);
    // the packets read meanwhile are kept.
    RtspResponse play(const RtspHeaders &headers, int timeoutMs = 20000)
    {
        RtspHeaders all = headers;
        all.append({"Session", m_session});
        return request("PLAY", m_control, all, timeoutMs);
    }

    // Reads until `enough` holds for the packets kept, or the time runs out.
    template <class Pred> bool readUntil(Pred enough, int timeoutMs = 20000)
    {
        QElapsedTimer timer;
        timer.start();
        while (!enough(packets)) {
            if (timer.hasExpired(timeoutMs) || !readOnce(int(timeoutMs - timer.elapsed())))
                return false;
        }
        return true;
    }

    // Reads at most this much at once, with a pause after each read: a consumer slower
    // than the stream.
    void setTrickle(size_t chunk, std::chrono::microseconds pause)
    {
        m_chunk = chunk;
        m_pause = pause;
    }

    std::vector<Packet> packets;

private:
    RtspResponse request(const QByteArray &method, const QByteArray &uri, const RtspHeaders &headers,
                         int timeoutMs = 10000)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            RtspHeaders all = headers;
            const QByteArray authorization = m_auth.authorization(method, uri);
            if (!authorization.isEmpty())
                all.append({"Authorization", authorization});
            const int cseq = ++m_cseq;
            m_answer = RtspResponse();
            if (!m_socket.writeAll(buildRtspRequest(method, uri, cseq, all), 5000))
                return RtspResponse();
            QElapsedTimer timer;
            timer.start();
            while (m_answer.cseq() != cseq) {
                if (timer.hasExpired(timeoutMs) || !readOnce(int(timeoutMs - timer.elapsed())))
                    return RtspResponse();
            }
            if (m_answer.status != 401 || !m_auth.takeChallenge(m_answer.header("WWW-Authenticate")))
                return m_answer;
        }
        return m_answer;
    }

    bool readOnce(int timeoutMs)
    {
        if (m_socket.waitReadable(std::max(1, timeoutMs)) != RtspSocket::Wait::Readable)
            return true;
        const long n = m_socket.readSome(m_parser.writeSpace(m_chunk), m_chunk);
        if (m_pause.count() > 0)
            std::this_thread::sleep_for(m_pause);
        if (n == -2)
            return true;
        if (n <= 0)
            return false;
        m_parser.commit(size_t(n));
        for (;;) {
            switch (m_parser.next()) {
            case RtspStreamParser::Item::NeedMore:
                return true;
            case RtspStreamParser::Item::Error:
                return false;
            case RtspStreamParser::Item::Packet:
                if (m_parser.packetChannel() % 2 == 0) {
                    packets.push_back(readPacket(m_parser.packetChannel(), m_parser.packetData(), m_parser.packetSize()));
                    packets.back().arrivedMs = m_opened.elapsed();
                }
                break;
            case RtspStreamParser::Item::Message:
                m_answer = m_parser.message();
                break;
            }
        }
    }

    RtspSocket m_socket;
    RtspStreamParser m_parser;
    RtspAuthenticator m_auth;
    RtspResponse m_answer;
    QByteArray m_url;
    QByteArray m_control;
    QByteArray m_session;
    int m_cseq = 0;
    QElapsedTimer m_opened;
    size_t m_chunk = 65536;
    std::chrono::microseconds m_pause{0};
};

// The video packets from RTP-Info's first one on.
std::vector<Packet> videoFrom(const std::vector<Packet> &packets, int firstSeq)
{
    std::vector<Packet> from;
    bool reached = false;
    for (const Packet &p : packets) {
        if (p.channel != 0)
            continue;
        reached = reached || p.seq == quint16(firstSeq);
        if (reached)
            from.push_back(p);
    }
    return from;
}

} // namespace

class TestDeviceSimRtsp : public QObject
{
    Q_OBJECT

    std::unique_ptr<DeviceSim> m_nvr;

    bool openSpan(BareSession &session, int receiveBuffer = 0)
    {
        return session.open(m_nvr->address(), m_nvr->rtspPort(), kSpanPath, receiveBuffer);
    }

    std::unique_ptr<DeviceSim> m_bFrames; // its main streams have B-frames

private slots:
    void initTestCase()
    {
        DeviceSim::Options options;
        options.profile = "nvr";
        options.rtspPort = 0;
        m_nvr = std::make_unique<DeviceSim>(options);
        QVERIFY(m_nvr->start());
    }

    // A move answers with the first packet from the new place: it and every later one
    // carry the asked time on, it begins at a key frame, and nothing of the old place
    // comes after it. Backwards too, and out of a span played to its end.
    void moveAnswersWhereTheVideoWent_data()
    {
        QTest::addColumn<QByteArray>("firstRange");
        QTest::addColumn<double>("target");

        QTest::newRow("forwards, between key frames") << QByteArray("npt=0-") << 1800.5;
        QTest::newRow("backwards") << QByteArray("npt=2400-") << 600.0;
        QTest::newRow("after the end") << QByteArray("npt=3599.5-") << 10.0;
    }

    void moveAnswersWhereTheVideoWent()
    {
        QFETCH(QByteArray, firstRange);
        QFETCH(double, target);
        BareSession session;
        QVERIFY(openSpan(session));
        const RtspResponse first = session.play({{"Range", firstRange}});
        QCOMPARE(first.status, 200);
        const double firstTarget = firstRange.mid(4, firstRange.size() - 5).toDouble();
        // 1 s of recording, or what is left of it (the span's last picture is at 3599.96 s
        // or later); at the end, until the recorder has run out of it.
        const bool runsOut = firstTarget + 1 > 3599.95;
        QVERIFY(session.readUntil([&](const std::vector<Packet> &p) {
            return !p.empty() && p.back().hasTime && p.back().recorded >= std::min(firstTarget + 1, 3599.95);
        }));
        if (runsOut)
            QTRY_COMPARE_WITH_TIMEOUT(m_nvr->rtspState().value("playedOut").toInt(), 1, 20000);

        session.packets.clear();
        const RtspResponse moved =
            session.play({{"Range", "npt=" + QByteArray::number(target, 'f', 3) + '-'}, {"Scale", "2.0"}});
        QCOMPARE(moved.status, 200);
        QCOMPARE(moved.header("Scale"), QByteArray("2.000"));
        QVERIFY2(moved.header("Range").startsWith("npt=" + QByteArray::number(target, 'f', 3) + '-'),
                 moved.header("Range").constData());
        const int firstSeq = rtpInfoSeq(moved.header("RTP-Info"), 0);
        QVERIFY2(firstSeq >= 0, moved.header("RTP-Info").constData());
        QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return videoFrom(p, firstSeq).size() >= 60; }));
        const std::vector<Packet> from = videoFrom(session.packets, firstSeq);
        QVERIFY(from.front().hasTime);
        QVERIFY(from.front().cleanPoint);
        QCOMPARE(from.front().recorded, target);
        for (const Packet &p : from) {
            QVERIFY(p.hasTime);
            QVERIFY2(p.recorded >= target && p.recorded < target + 30, qPrintable(QString::number(p.recorded)));
        }
    }

    // The faults a test sets on recorded video: the times the records leave out passed
    // over (the next record begins at its key frame), pictures lost on the way (their
    // sequence numbers spent), and a stream that stops half way.
    void playbackFaultsShapeTheStream()
    {
        const auto restore = qScopeGuard([this] {
            m_nvr->control("POST", "/__sim/rtsp", R"({"playback": {}})");
            m_nvr->setStore("frmVideoRecordsQuery",
                            QJsonObject{{"Records", QJsonArray{QJsonArray{1, kSpanStart, kSpanStart + 3600}}}}, 1);
        });
        QVERIFY(m_nvr->setStore("frmVideoRecordsQuery",
                                QJsonObject{{"Records", QJsonArray{QJsonArray{1, kSpanStart, kSpanStart + 1},
                                                                   QJsonArray{1, kSpanStart + 3, kSpanStart + 3600}}}},
                                1));
        QCOMPARE(m_nvr->control("POST", "/__sim/rtsp",
                                R"({"playback": {"skipGaps": true, "dropFrom": 0.2, "dropPictures": 5}})"),
                 200);
        {
            BareSession session;
            QVERIFY(openSpan(session));
            QCOMPARE(session.play({{"Range", "npt=0-"}}).status, 200);
            QVERIFY(session.readUntil([](const std::vector<Packet> &p) {
                return !p.empty() && p.back().hasTime && p.back().recorded >= 3.5;
            }));
            std::vector<Packet> video;
            for (const Packet &p : session.packets) {
                if (p.channel == 0 && p.hasTime)
                    video.push_back(p);
            }
            QVERIFY(!video.empty());
            int seqGaps = 0;
            for (size_t i = 0; i < video.size(); ++i) {
                const double t = video[i].recorded;
                QVERIFY2(t < 0.2 - 1e-6 || t >= 0.4 - 1e-6, qPrintable(QString::number(t)));
                QVERIFY2(t < 1 - 1e-6 || t >= 3 - 1e-6, qPrintable(QString::number(t)));
                if (i == 0)
                    continue;
                const double before = video[i - 1].recorded;
                if (quint16(video[i].seq - video[i - 1].seq) != 1) {
                    // Five pictures of several packets each never left.
                    ++seqGaps;
                    QVERIFY2(qAbs(before - 0.16) < 1e-3 && qAbs(t - 0.4) < 1e-3, qPrintable(QString::number(t)));
                    QVERIFY(quint16(video[i].seq - video[i - 1].seq) > 5);
                }
                if (before < 1 && t >= 3) {
                    QVERIFY2(qAbs(before - 0.96) < 1e-3, qPrintable(QString::number(before)));
                    QCOMPARE(t, 3.0);
                    QVERIFY(video[i].cleanPoint);
                }
            }
            QCOMPARE(seqGaps, 1);
        }

        QCOMPARE(m_nvr->control("POST", "/__sim/rtsp", R"({"playback": {"stopAt": 1}})"), 200);
        const int playedOut = m_nvr->rtspState().value("playedOut").toInt();
        BareSession session;
        QVERIFY(openSpan(session));
        QCOMPARE(session.play({{"Range", "npt=0-"}}).status, 200);
        QVERIFY(session.readUntil([](const std::vector<Packet> &p) {
            return !p.empty() && p.back().hasTime && p.back().recorded >= 0.96 - 1e-6;
        }));
        QTRY_VERIFY_WITH_TIMEOUT(m_nvr->rtspState().value("playedOut").toInt() > playedOut, 30000);
        session.readUntil([](const std::vector<Packet> &) { return false; }, 500);
        for (const Packet &p : session.packets)
            QVERIFY2(!p.hasTime || p.recorded < 1 - 1e-6, qPrintable(QString::number(p.recorded)));
    }

    // A request is in the device's log by the time its answer is read: a test that
    // clears the log after an answer finds no late entry of it there.
    void requestLoggedBeforeItsAnswer()
    {
        QVERIFY(m_nvr->clearRtspLog());
        BareSession session;
        QVERIFY(session.open(m_nvr->address(), m_nvr->rtspPort(), "/live/ch2/1", 0));
        QCOMPARE(session.play({}).status, 200);
        QStringList methods;
        for (const QJsonValue &v : m_nvr->rtspLog()) {
            if (v.toObject().value("path").toString().startsWith(QLatin1String("/live/ch2/1")))
                methods << v.toObject().value("method").toString();
        }
        QCOMPARE(methods, (QStringList{"DESCRIBE", "SETUP", "SETUP", "PLAY"}));
    }

    // Live pictures and audio blocks are stamped by the device's frame clock: their RTP
    // times step by whole frames (40 ms), also across a moment the sender was held up,
    // so no two pictures come closer together than the frame rate allows.
    void liveTimesStepByWholeFrames()
    {
        BareSession session;
        QVERIFY(session.open(m_nvr->address(), m_nvr->rtspPort(), "/live/ch1/1", 0));
        QCOMPARE(session.play({}).status, 200);
        auto videoTimes = [](const std::vector<Packet> &packets) {
            std::vector<quint32> times;
            for (const Packet &p : packets) {
                if (p.channel == 0 && (times.empty() || times.back() != p.rtpTime))
                    times.push_back(p.rtpTime);
            }
            return times;
        };
        QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return videoTimes(p).size() >= 15; }));
        // Held up and let go: the pictures after it stay on the frame clock.
        QVERIFY(m_nvr->setRtspStalled(true));
        const size_t beforeStall = videoTimes(session.packets).size();
        QVERIFY(m_nvr->setRtspStalled(false));
        QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return videoTimes(p).size() >= beforeStall + 15; }));

        const std::vector<quint32> video = videoTimes(session.packets);
        for (size_t i = 1; i < video.size(); ++i) {
            const quint32 step = video[i] - video[i - 1];
            QVERIFY2(step > 0 && step % 3600 == 0, qPrintable(QStringLiteral("video step %1 at %2").arg(step).arg(i)));
        }
        int audioSteps = 0;
        quint32 lastAudio = 0;
        bool haveAudio = false;
        for (const Packet &p : session.packets) {
            if (p.channel != 2)
                continue;
            if (haveAudio) {
                const quint32 step = p.rtpTime - lastAudio;
                QVERIFY2(step > 0 && step % 320 == 0, qPrintable(QStringLiteral("audio step %1").arg(step)));
                ++audioSteps;
            }
            lastAudio = p.rtpTime;
            haveAudio = true;
        }
        QVERIFY(audioSteps >= 10);
    }

    // The shape of the live video set up after it was asked for: a stream that begins
    // within a group (its first key picture the clip's next one), one picture every
    // 400 ms stamped that far apart, and pictures that lose their slices after a second
    // (the frames go on, each ended by the marker, none with a slice). Streams set up
    // after it was cleared are as before.
    void liveShapeShapesTheStreamsSetUpAfterIt_data()
    {
        QTest::addColumn<QJsonObject>("shape");
        QTest::addColumn<int>("count"); // pictures looked at
        QTest::newRow("begins within a group") << QJsonObject{{"beginWithin", 3}} << 40;
        QTest::newRow("a picture every 400 ms") << QJsonObject{{"paceMs", 400}} << 6;
        QTest::newRow("no slices after a second") << QJsonObject{{"picturelessAfterMs", 1000}} << 40;
    }

    void liveShapeShapesTheStreamsSetUpAfterIt()
    {
        QFETCH(QJsonObject, shape);
        QFETCH(int, count);
        QVERIFY(m_nvr->setLiveShape(shape));
        const auto clear = qScopeGuard([this] { QVERIFY(m_nvr->setLiveShape(QJsonObject())); });
        BareSession session;
        QVERIFY(session.open(m_nvr->address(), m_nvr->rtspPort(), "/live/ch4/1", 0));
        QCOMPARE(session.play({}).status, 200);
        // One entry a picture: the video packets of one time, with what they carry.
        struct Picture
        {
            quint32 time = 0;
            bool slice = false;
            bool key = false;
            bool ended = false;
        };
        auto pictures = [](const std::vector<Packet> &packets) {
            std::vector<Picture> out;
            for (const Packet &p : packets) {
                if (p.channel != 0)
                    continue;
                if (out.empty() || out.back().time != p.rtpTime)
                    out.push_back(Picture{p.rtpTime, false, false, false});
                out.back().slice = out.back().slice || p.slice;
                out.back().key = out.back().key || p.keySlice;
                out.back().ended = out.back().ended || p.marker;
            }
            return out;
        };
        // The last one read may not be whole yet: it is left out.
        QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return pictures(p).size() > size_t(count); }, 60000));
        std::vector<Picture> sent = pictures(session.packets);
        sent.pop_back();
        if (shape.contains("beginWithin")) {
            // Key pictures are the clip's every 25th: the stream's first is 22 pictures in.
            for (size_t i = 0; i < sent.size(); ++i)
                QCOMPARE(sent[i].key, i % 25 == 22);
        } else if (shape.contains("paceMs")) {
            QVERIFY(sent.front().key);
            for (size_t i = 1; i < sent.size(); ++i)
                QCOMPARE(sent[i].time - sent[i - 1].time, 36000u);
        } else {
            for (size_t i = 0; i < sent.size(); ++i) {
                QVERIFY(sent[i].ended);
                QCOMPARE(sent[i].slice, i < 25);
            }
        }
        // Cleared: the next stream is as before.
        QVERIFY(m_nvr->setLiveShape(QJsonObject()));
        BareSession plain;
        QVERIFY(plain.open(m_nvr->address(), m_nvr->rtspPort(), "/live/ch4/1", 0));
        QCOMPARE(plain.play({}).status, 200);
        QVERIFY(plain.readUntil([&](const std::vector<Packet> &p) { return pictures(p).size() > 30; }, 60000));
        std::vector<Picture> before = pictures(plain.packets);
        before.pop_back();
        QVERIFY(before.front().key);
        for (size_t i = 0; i < before.size(); ++i) {
            QVERIFY(before[i].slice);
            if (i > 0)
                QCOMPARE(before[i].time - before[i - 1].time, 3600u);
        }
    }

    // A channel with B-frames sends its pictures in decode order, one a frame, each
    // stamped with the time it is shown at (a live device may skip frames it was held up
    // for, never less); recorded video carries that time as its recording time as well.
    void bFrameChannelsSendDecodeOrderWithShownTimes_data()
    {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("clip");
        QTest::addColumn<bool>("recorded");
        QTest::newRow("live H.264") << QByteArray("/live/ch1/0") << "main-b.h264" << false;
        QTest::newRow("live H.265") << QByteArray("/live/ch2/0") << "main-b.h265" << false;
        QTest::newRow("recorded H.264") << QByteArray(kSpanPath) << "main-b.h264" << true;
    }

    void bFrameChannelsSendDecodeOrderWithShownTimes()
    {
        QFETCH(QByteArray, path);
        QFETCH(QString, clip);
        QFETCH(bool, recorded);
        const QVector<int> reorder = reorderOf(qEnvironmentVariable("ORVEX_TOOLS_DIR") + "/devicesim-media/" + clip);
        QVERIFY(reorder.size() >= 50);
        if (!m_bFrames) {
            DeviceSim::Options options;
            options.profile = "nvr";
            options.rtspPort = 0;
            options.extraArgs = QStringList{"--b-frame-channels", "1,2"};
            m_bFrames = std::make_unique<DeviceSim>(options);
            QVERIFY(m_bFrames->start());
        }
        BareSession session;
        QVERIFY(session.open(m_bFrames->address(), m_bFrames->rtspPort(), path, 0));
        QCOMPARE(session.play({}).status, 200);
        // One entry a picture: its packets carry one time, the next picture's another.
        auto pictures = [](const std::vector<Packet> &packets) {
            std::vector<Packet> out;
            for (const Packet &p : packets) {
                if (p.channel == 0 && (out.empty() || out.back().rtpTime != p.rtpTime))
                    out.push_back(p);
            }
            return out;
        };
        QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return pictures(p).size() >= 60; }, 60000));
        const std::vector<Packet> sent = pictures(session.packets);
        const int n = reorder.size();
        // The stream begins at one of the clip's key frames (every 25th picture).
        bool matched = false;
        for (int start = 0; start < n && !matched; start += 25) {
            bool fits = true;
            qint64 skipped = 0;
            for (size_t k = 0; k < sent.size() && fits; ++k) {
                const qint64 shown = qint64(k) + reorder[int((start + k) % size_t(n))] - reorder[start];
                const qint32 ticks = qint32(sent[k].rtpTime - sent[0].rtpTime);
                const qint64 steps = ticks / 3600;
                fits = ticks % 3600 == 0 && steps - shown >= skipped && (!recorded || steps == shown);
                skipped = steps - shown;
                if (recorded)
                    fits = fits && sent[k].hasTime && qAbs(sent[k].recorded - sent[0].recorded - shown * 0.04) < 1e-6;
            }
            matched = fits;
        }
        QVERIFY2(matched, "the pictures' times are not the clip's presentation times in decode order");
        int back = 0;
        for (size_t k = 1; k < sent.size(); ++k)
            back += qint32(sent[k].rtpTime - sent[k - 1].rtpTime) < 0 ? 1 : 0;
        QVERIFY(back > 0);
    }

    // A device held up for a moment (a busy machine stops it for a second and a half), or
    // whose link holds its stream as long (Wi-Fi, a VPN), sends nothing meanwhile, then
    // the pictures and sound it owes at once when it goes on, each stamped with its own
    // frame: the stamps say when they were made, one frame apart, as an encoder's do.
    void aSenderHeldUpSendsWhatItOwesInItsTime_data()
    {
        QTest::addColumn<bool>("link"); // its link holds it (every 3 s); otherwise its process is stopped
        QTest::newRow("the device stopped") << false;
        QTest::newRow("its link held") << true;
    }

    void aSenderHeldUpSendsWhatItOwesInItsTime()
    {
        QFETCH(bool, link);
        constexpr qint64 kHoldMs = 1500;
        const auto holds = [this] {
            return m_nvr->rtspState().value("linkHolds").toObject().value("/live/ch4/1").toInt();
        };
        const int holdsBefore = holds();
        if (link)
            QVERIFY(m_nvr->setLinkHold(int(kHoldMs), 3000));
        const auto clear = qScopeGuard([this] { QVERIFY(m_nvr->setLinkHold(0, 0)); });
        BareSession session;
        QVERIFY(session.open(m_nvr->address(), m_nvr->rtspPort(), "/live/ch4/1", 0));
        QCOMPARE(session.play({}).status, 200);
        // One entry a picture: its time and when its first packet arrived.
        auto pictures = [](const std::vector<Packet> &packets) {
            std::vector<Packet> out;
            for (const Packet &p : packets) {
                if (p.channel == 0 && (out.empty() || out.back().rtpTime != p.rtpTime))
                    out.push_back(p);
            }
            return out;
        };
        if (!link) {
            QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return pictures(p).size() > 20; }, 60000));
            const pid_t pid = pid_t(m_nvr->processId());
            QVERIFY(pid > 0);
            QCOMPARE(::kill(pid, SIGSTOP), 0);
            // The kernel's stop is the fault itself: it lasts its real time.
            QThread::msleep(kHoldMs);
            QCOMPARE(::kill(pid, SIGCONT), 0);
        }
        // The link's first hold begins 3 s into the stream (75 pictures) and ends 1.5 s later;
        // the next begins 150 pictures in.
        QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return pictures(p).size() > 130; }, 60000));
        if (link)
            QCOMPARE(holds(), holdsBefore + 1);
        else
            QCOMPARE(holds(), holdsBefore);

        const std::vector<Packet> sent = pictures(session.packets);
        for (size_t i = 1; i < sent.size(); ++i)
            QVERIFY2(sent[i].rtpTime - sent[i - 1].rtpTime == 3600u,
                     qPrintable(QStringLiteral("picture %1 is stamped %2 ticks after the one before")
                                    .arg(i)
                                    .arg(qint32(sent[i].rtpTime - sent[i - 1].rtpTime))));
        quint32 lastAudio = 0;
        int audioBlocks = 0;
        for (const Packet &p : session.packets) {
            if (p.channel != 2)
                continue;
            if (audioBlocks++ > 0)
                QVERIFY2(p.rtpTime - lastAudio == 320u, qPrintable(QStringLiteral("audio stamped %1 ticks after the "
                                                                                  "block before")
                                                                       .arg(qint32(p.rtpTime - lastAudio))));
            lastAudio = p.rtpTime;
        }
        QVERIFY(audioBlocks > 100);
        // Nothing arrived, video or sound, for about the hold (not much less, whatever the
        // machine), after the stream's first pictures came.
        const std::vector<Packet> &all = session.packets;
        size_t resumed = 1;
        while (resumed < all.size() && all[resumed].arrivedMs - all[resumed - 1].arrivedMs < 1000)
            ++resumed;
        QVERIFY2(resumed < all.size(), "nothing was held");
        const qint64 silentMs = all[resumed].arrivedMs - all[resumed - 1].arrivedMs;
        QVERIFY2(silentMs >= kHoldMs - 100 && silentMs < kHoldMs + 4000,
                 qPrintable(QStringLiteral("the longest silence lasted %1 ms").arg(silentMs)));
        // Then the backlog at once: the pictures made during it arrive within moments, far
        // faster than their pace, with the times they were made at.
        int burst = 0;
        quint32 firstTime = 0;
        quint32 lastTime = 0;
        for (const Packet &p : sent) {
            if (p.arrivedMs < all[resumed].arrivedMs || p.arrivedMs > all[resumed].arrivedMs + 500)
                continue;
            if (burst++ == 0)
                firstTime = p.rtpTime;
            lastTime = p.rtpTime;
        }
        QVERIFY2(burst >= 30, qPrintable(QStringLiteral("%1 pictures came in the half second after it").arg(burst)));
        QVERIFY(lastTime - firstTime >= 29 * 3600u);
    }

    // A client slower than the stream (its connection full, packets waiting in the
    // recorder) moves the video and changes its pace, again and again: every answer
    // comes, and the video goes on from the new place.
    void moveWhileTheReaderLags()
    {
        BareSession session;
        QVERIFY(openSpan(session, 4096));
        session.setTrickle(1024, std::chrono::microseconds(300));
        QCOMPARE(session.play({{"Scale", "16.0"}}).status, 200);
        for (int move = 0; move < 20; ++move) {
            const double target = 60.0 * (move + 1);
            session.packets.clear();
            const RtspResponse moved = session.play(
                {{"Range", "npt=" + QByteArray::number(target, 'f', 3) + '-'}, {"Scale", move % 2 ? "16.0" : "8.0"}});
            QVERIFY2(moved.status == 200, qPrintable(QStringLiteral("move %1: no answer").arg(move)));
            const int firstSeq = rtpInfoSeq(moved.header("RTP-Info"), 0);
            QVERIFY(firstSeq >= 0);
            QVERIFY(session.readUntil([&](const std::vector<Packet> &p) { return videoFrom(p, firstSeq).size() >= 30; }));
            QCOMPARE(videoFrom(session.packets, firstSeq).front().recorded, target);
        }
    }
};

QTEST_GUILESS_MAIN(TestDeviceSimRtsp)
#include "tst_devicesim_rtsp.moc"
