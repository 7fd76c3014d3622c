#include "ChannelSession.h"

#include "RtspClientSettings.h"
#include "RtspUrlScheme.h"
#include "TrackTimeLine.h"

#include "Clock.h"
#include "R6FrameHeader.h"

#include <ParameterSets.h>

#include <QRandomGenerator>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

constexpr qint64 kNtpUnixOffset = 2208988800LL;
constexpr uint16_t kOnvifExtension = 0xABAC;
constexpr size_t kMaxHeldPackets = 4000;
// What packets held while a move is answered may come to: far more than a round trip's
// worth, far less than 4000 packets of 64 KiB.
constexpr size_t kMaxHeldBytes = 16 * 1024 * 1024;
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kPollMs = 200;
constexpr int kTalkSendTimeoutMs = 1000;
// Talk-back blocks kept while the talk session is not playing yet: 1 s of sound.
constexpr size_t kMaxPendingTalkBlocks = 25;
const QByteArray kBackchannelTag = "www.onvif.org/ver20/backchannel";
constexpr qint64 kMinKeepAliveMs = 1000;
constexpr qint64 kMaxKeepAliveMs = 3600 * 1000;
// Payload formats of H.264 and H.265 fix the clock of the time stamps, and so does G.711's.
constexpr int kVideoClockRate = 90000;
constexpr int kG711ClockRate = 8000;
// Times on a track's time line stop here (146 years in nanoseconds): whatever its stamps
// do, a time and the difference of two stay far inside 64 bits, also in microseconds
// after adding a wall-clock or recording time.
constexpr GstClockTime kMaxTrackTime = GstClockTime(1) << 62;
constexpr int64_t kMaxTicks = int64_t(1) << 62;
// A track's time line begins this far before its first packet: stamps may go back below
// the first one (a camera whose clock was set back, an encoder that restarted, soon after
// the stream began), and a picture stamped there is a time line of its own only while its
// time still tells it from the pictures around it. Twice the largest step of the 32-bit
// stamps (13 hours of a video clock).
constexpr int64_t kTicksBeforeFirst = int64_t(1) << 32;

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Keep-alives and the data time-out go by the process clock, whose time a test can move:
// their paces are seconds to minutes apart, too long to be waited for on the wall clock.
qint64 processClockMs()
{
    return orvex::Clock::instance().steadyMs();
}

// The live picture size of a stream is the parser's; the codec tag that H.265 gets on
// this path is 17.
uint8_t codecTag(TrackDepayloader::Codec codec)
{
    return codec == TrackDepayloader::Codec::H265 ? R6_CODEC_H265_ALT : R6_CODEC_H264;
}

// The session's name, and the pace of its keep-alives: half the time-out the server
// gives, computed wide, and held between once a second and once an hour whatever number
// the server names.
QByteArray sessionId(const QByteArray &header, qint64 *keepAliveMs)
{
    const QList<QByteArray> parts = header.split(';');
    for (int i = 1; i < parts.size(); ++i) {
        const QByteArray p = parts[i].trimmed();
        if (p.startsWith("timeout=")) {
            bool ok = false;
            const qint64 seconds = p.mid(8).toLongLong(&ok);
            if (ok && seconds > 0)
                *keepAliveMs = std::clamp<qint64>(std::min<qint64>(seconds, kMaxKeepAliveMs / 500) * 500,
                                                  kMinKeepAliveMs, kMaxKeepAliveMs);
        }
    }
    return parts.value(0).trimmed();
}

// Ticks of a track's clock since its time line began, in nanoseconds, without overflowing.
GstClockTime ticksToTime(int64_t ticks, int clockRate)
{
    const uint64_t seconds = uint64_t(ticks) / uint64_t(clockRate);
    if (seconds >= kMaxTrackTime / GST_SECOND)
        return kMaxTrackTime;
    return seconds * GST_SECOND + uint64_t(ticks) % uint64_t(clockRate) * GST_SECOND / uint64_t(clockRate);
}

// The wall clock in microseconds since the epoch, through the process clock, read for
// every frame: without the local time, whose time-zone look-up would cost more than the
// rest of the frame's timing.
qint64 wallUs()
{
    return orvex::Clock::instance().msecsSinceEpoch() * 1000;
}

// Whether an RTP packet, its fixed header and CSRCs (up to csrcEnd) checked, carries a
// part of a slice in its payload: behind the header extension, before the padding.
bool packetCarriesSlice(bool h265, const uint8_t *data, size_t size, size_t csrcEnd, bool *key)
{
    size_t begin = csrcEnd;
    if ((data[0] & 0x10) && size >= begin + 4)
        begin += 4 + 4 * size_t(data[begin + 2] << 8 | data[begin + 3]);
    size_t end = size;
    if (data[0] & 0x20)
        end = data[size - 1] <= size ? size - data[size - 1] : 0;
    return begin < end && StreamLiveness::carriesSlice(h265, data + begin, end - begin, key);
}

int interleavedChannel(const QByteArray &transport, int fallback)
{
    for (const QByteArray &p : transport.split(';')) {
        const QByteArray t = p.trimmed();
        if (t.startsWith("interleaved="))
            return t.mid(12).split('-').value(0).toInt();
    }
    return fallback;
}

} // namespace

struct ChannelSession::Track
{
    SdpTrack sdp;
    QByteArray url;
    int rtpChannel = -1;
    bool backchannel = false;
    std::unique_ptr<TrackDepayloader> depay;

    // The track's RTP time line, unwrapped.
    bool haveTs = false;
    uint32_t lastTs = 0;
    int64_t extTs = 0;
    int64_t firstExtTs = 0;
    bool discont = true;

    // After a move of the position, packets sent before it (sequence numbers below the
    // first one the server announced) are dropped.
    bool filterSeq = false;
    uint16_t firstSeq = 0;

    // The sender of the track: the first source heard, again after a move.
    bool haveSsrc = false;
    uint32_t ssrc = 0;

    // The times its frames are given.
    TrackTimeLine timeLine;
    // Recorded video: the recording time (µs since the epoch) of recent packets.
    std::deque<std::pair<GstClockTime, qint64>> recordedTimes;

    bool sawKey = false;
    QByteArray talkAudio; // received talk-back audio not yet a whole block
};

ChannelSession::ChannelSession(const Config &config) : m_config(config)
{
    m_talk = config.mode == kRtspModeTalk;
    m_live = config.mode == kRtspModeLive;
    m_recorded = config.mode == kRtspModeRecorded;
    m_spanStart = RtspUrlScheme::spanStart(config.url);
    m_auth.setCredentials(config.user, config.password);
    m_agent = "OrvexClient/1.0 (connection " + QByteArray::number(config.handle) + ")";
    m_talkSsrc = QRandomGenerator::global()->generate();
    m_talkSeq = uint16_t(QRandomGenerator::global()->generate());
}

ChannelSession::~ChannelSession()
{
    stop();
    join();
    dropConnection();
}

// ---- life ------------------------------------------------------------------------------

bool ChannelSession::setUp()
{
    m_setUp = setUpOnce(rtspClientSettings().connectTimeoutMs);
    if (!m_setUp)
        dropConnection();
    return m_setUp;
}

void ChannelSession::start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::shared_ptr<ChannelSession> self = shared_from_this();
    m_thread = std::thread([self] { self->run(); });
}

void ChannelSession::deliver()
{
    m_deliver = true;
    m_socket.wake();
}

void ChannelSession::command(const Command &command)
{
    if (command.type == kRtspKeyFramesOnly) {
        m_keyFramesOnly = command.value != 0;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_commands.push_back(command);
    }
    m_socket.wake();
}

void ChannelSession::stop()
{
    m_stop = true;
    m_socket.wake();
}

void ChannelSession::join()
{
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_thread.joinable())
            return;
        if (m_thread.get_id() == std::this_thread::get_id()) {
            // Closed from its own callback: the thread ends when the callback returns.
            m_thread.detach();
            return;
        }
        thread = std::move(m_thread);
    }
    thread.join();
}

void ChannelSession::run()
{
    struct Finish
    {
        std::atomic<bool> &flag;
        ~Finish() { flag = true; }
    } finish{m_finished};
    if (!m_setUp && !setUpWithRetry(false)) {
        dropConnection();
        return;
    }
    for (;;) {
        const Outcome outcome = stream();
        if (outcome == Outcome::Stopped || m_stop)
            break;
        dropConnection();
        // A live picture must come back after a camera restarts or the network drops;
        // recorded video and talk end with their connection.
        if (!m_live || !setUpWithRetry(true))
            break;
    }
    teardown();
    dropConnection();
}

bool ChannelSession::setUpWithRetry(bool waitFirst)
{
    const RtspClientSettings settings = rtspClientSettings();
    qint64 delay = settings.firstRetryMs;
    auto pause = [&]() {
        const bool slept = orvex::Clock::instance().sleepMs(delay, &m_stop);
        delay = std::min<qint64>(delay * 2, settings.maxRetryMs);
        return slept && !m_stop;
    };
    if (waitFirst && !pause())
        return false;
    for (;;) {
        if (m_stop)
            return false;
        if (setUpOnce(settings.connectTimeoutMs))
            return true;
        dropConnection();
        if (!pause())
            return false;
    }
}

void ChannelSession::dropConnection()
{
    {
        std::lock_guard<std::mutex> lock(m_talkMutex);
        m_talkChannel = -1;
        m_pendingTalk.clear();
    }
    m_socket.close();
    m_parser.clear();
    m_tracks.clear();
    m_backchannel = nullptr;
    m_session.clear();
    m_playing = false;
    m_holdPackets = false;
    m_held.clear();
    m_heldBytes = 0;
    m_awaitCseq = -1;
}

void ChannelSession::teardown()
{
    if (m_socket.isOpen() && !m_session.isEmpty())
        sendRequest("TEARDOWN", m_baseUrl, {}, ++m_cseq);
}

// ---- requests --------------------------------------------------------------------------

bool ChannelSession::sendRequest(const QByteArray &method, const QByteArray &uri, const RtspHeaders &headers, int cseq)
{
    RtspHeaders all{{"User-Agent", m_agent}};
    if (m_talk)
        all.append({"Require", kBackchannelTag});
    if (!m_session.isEmpty())
        all.append({"Session", m_session});
    if (m_auth.hasChallenge())
        all.append({"Authorization", m_auth.authorization(method, uri)});
    all += headers;
    return m_socket.writeAll(buildRtspRequest(method, uri, cseq, all), rtspClientSettings().requestTimeoutMs);
}

bool ChannelSession::transact(const QByteArray &method, const QByteArray &uri, RtspHeaders headers,
                              RtspResponse *response, int timeoutMs)
{
    const qint64 deadline = nowMs() + timeoutMs;
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_awaitCseq = ++m_cseq;
        m_haveResponse = false;
        if (!sendRequest(method, uri, headers, m_awaitCseq))
            return false;
        while (!m_haveResponse) {
            const qint64 left = deadline - nowMs();
            bool lost = false;
            if (m_stop || left <= 0 || !readOnce(int(std::min<qint64>(left, kPollMs)), &lost) || lost)
                return false;
        }
        m_awaitCseq = -1;
        if (m_response.status != 401 || attempt > 0)
            break;
        // The first request is refused with the server's challenge; answer it once. A
        // second refusal means the credentials are wrong.
        bool understood = false;
        for (const auto &h : m_response.headers) {
            if (h.first.compare("WWW-Authenticate", Qt::CaseInsensitive) == 0)
                understood = m_auth.takeChallenge(h.second) || understood;
        }
        if (!understood)
            break;
    }
    *response = m_response;
    return true;
}

bool ChannelSession::readOnce(int timeoutMs, bool *lost)
{
    switch (m_socket.waitReadable(timeoutMs)) {
    case RtspSocket::Wait::Woken:
    case RtspSocket::Wait::TimedOut:
        return true;
    case RtspSocket::Wait::Failed:
        *lost = true;
        return false;
    case RtspSocket::Wait::Readable:
        break;
    }
    const long n = m_socket.readSome(m_parser.writeSpace(kReadChunk), kReadChunk);
    if (n == -2)
        return true;
    if (n <= 0) {
        *lost = true;
        return false;
    }
    m_parser.commit(size_t(n));
    for (;;) {
        if (m_stop)
            return true;
        switch (m_parser.next()) {
        case RtspStreamParser::Item::NeedMore:
            return true;
        case RtspStreamParser::Item::Error:
            *lost = true;
            return false;
        case RtspStreamParser::Item::Packet:
            if (m_holdPackets) {
                if (m_held.size() < kMaxHeldPackets && m_heldBytes + m_parser.packetSize() <= kMaxHeldBytes) {
                    m_heldBytes += m_parser.packetSize();
                    m_held.emplace_back(m_parser.packetChannel(),
                                        QByteArray(reinterpret_cast<const char *>(m_parser.packetData()),
                                                   int(m_parser.packetSize())));
                }
            } else {
                dispatchPacket(m_parser.packetChannel(), m_parser.packetData(), m_parser.packetSize());
            }
            break;
        case RtspStreamParser::Item::Message:
            if (m_parser.message().status > 0 && m_parser.message().cseq() == m_awaitCseq) {
                m_response = m_parser.message();
                m_haveResponse = true;
            }
            break;
        }
    }
}

// ---- set-up ----------------------------------------------------------------------------

bool ChannelSession::setUpOnce(int timeoutMs)
{
    const qint64 deadline = nowMs() + timeoutMs;
    auto left = [deadline] { return int(std::max<qint64>(0, deadline - nowMs())); };
    dropConnection();
    RtspUrlScheme::Address address;
    // Recorded video is read as the consumer takes it: a small receive buffer keeps what
    // waits in the kernel (and what a pause or a new speed drops) to about a second.
    const int receiveBuffer = m_recorded ? 512 * 1024 : 0;
    if (!RtspUrlScheme::address(m_config.url, &address)
        || !m_socket.connectTo(address.host, address.port, left(), receiveBuffer, &m_stop))
        return false;

    RtspResponse response;
    if (!transact("DESCRIBE", m_config.url, {{"Accept", "application/sdp"}}, &response, left())
        || response.status != 200)
        return false;
    m_baseUrl = response.header("Content-Base");
    if (m_baseUrl.isEmpty())
        m_baseUrl = response.header("Content-Location");
    if (m_baseUrl.isEmpty())
        m_baseUrl = m_config.url;

    // Live and recorded video take the first video track and the first G.711 audio
    // track; talk-back the device's audio and the back-channel.
    bool haveVideo = false;
    bool haveAudio = false;
    std::vector<SdpTrack> described = parseSdpTracks(response.body);
    // Reading the description is part of the open and within its bound.
    if (left() <= 0)
        return false;
    for (SdpTrack &sdp : described) {
        auto track = std::make_unique<Track>();
        if (m_talk && sdp.kind == SdpTrack::Kind::Audio && sdp.direction == SdpTrack::Direction::SendOnly) {
            if (m_backchannel || sdp.encoding != "PCMU")
                continue;
            track->backchannel = true;
        } else if (sdp.kind == SdpTrack::Kind::Video && !m_talk && !haveVideo
                   && (sdp.encoding == "H264" || sdp.encoding == "H265")) {
            if (sdp.clockRate != kVideoClockRate) {
                // Its pictures could not be timed: refused rather than played black.
                qWarning("rtsp: %s refused: %s video with a clock rate of %d, not %d", m_config.url.constData(),
                         sdp.encoding.constData(), sdp.clockRate, kVideoClockRate);
                continue;
            }
            haveVideo = true;
        } else if (sdp.kind == SdpTrack::Kind::Audio && sdp.encoding == "PCMU" && !haveAudio
                   && sdp.direction != SdpTrack::Direction::SendOnly) {
            if (sdp.clockRate != kG711ClockRate) {
                // Its sound could not be timed: the stream goes on without it.
                qWarning("rtsp: %s: sound refused: %s with a clock rate of %d, not %d", m_config.url.constData(),
                         sdp.encoding.constData(), sdp.clockRate, kG711ClockRate);
                continue;
            }
            haveAudio = true;
        } else {
            continue;
        }
        track->url = trackUrl(m_baseUrl, sdp.control);
        track->sdp = std::move(sdp);
        if (track->backchannel)
            m_backchannel = track.get();
        m_tracks.push_back(std::move(track));
    }
    if (m_talk ? !m_backchannel : !haveVideo)
        return false;

    for (size_t i = 0; i < m_tracks.size(); ++i) {
        Track &track = *m_tracks[i];
        const int channel = int(i) * 2;
        const QByteArray transport = "RTP/AVP/TCP;unicast;interleaved=" + QByteArray::number(channel) + '-'
                                     + QByteArray::number(channel + 1);
        if (!transact("SETUP", track.url, {{"Transport", transport}}, &response, left()) || response.status != 200)
            return false;
        if (m_session.isEmpty())
            m_session = sessionId(response.header("Session"), &m_keepAliveMs);
        track.rtpChannel = interleavedChannel(response.header("Transport"), channel);
        if (track.backchannel)
            continue;
        Track *t = &track;
        const bool video = track.sdp.kind == SdpTrack::Kind::Video;
        const size_t maxFrameBytes = size_t(std::max(0, rtspClientSettings().maxFrameBytes));
        track.depay = TrackDepayloader::create(track.sdp.caps.get(), maxFrameBytes,
                                               [this, t, video](const TrackDepayloader::Frame &f) {
            if (video)
                onVideoFrame(*t, f);
            else
                onAudioFrame(*t, f);
        });
        if (!track.depay)
            return false;
    }
    m_lastKeepAliveMs = processClockMs();
    return !m_session.isEmpty();
}

// ---- streaming -------------------------------------------------------------------------

ChannelSession::Outcome ChannelSession::stream()
{
    const RtspClientSettings settings = rtspClientSettings();
    // The device closed the connection (it restarts, it ended the session), broke it or
    // refused to play on: a live stream's consumers learn it before it is connected again,
    // as they do when it stalls, and its picture is no longer taken for a live one.
    auto ended = [this] {
        if (m_stop)
            return Outcome::Stopped;
        if (m_live && m_deliver)
            tellLost(kRtspLostClosed);
        return Outcome::Lost;
    };
    m_liveness.begin(processClockMs(), settings);
    for (;;) {
        if (m_stop)
            return Outcome::Stopped;
        if (m_deliver && !m_playing) {
            if (!play(QByteArray(), m_scale))
                return ended();
            m_liveness.begin(processClockMs(), settings);
        }
        while (m_playing && !m_stop) {
            Command next;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_commands.empty())
                    break;
                next = m_commands.front();
                m_commands.pop_front();
            }
            if (!runCommand(next))
                return m_stop ? Outcome::Stopped : Outcome::Lost;
        }
        const qint64 now = processClockMs();
        if (m_playing && now - m_lastKeepAliveMs >= m_keepAliveMs) {
            // Keeps the session alive; the answer is not waited for.
            if (!sendRequest("GET_PARAMETER", m_baseUrl, {}, ++m_cseq))
                return ended();
            m_lastKeepAliveMs = now;
        }
        const StreamLiveness::Verdict verdict = m_live && m_playing ? m_liveness.verdict(now)
                                                                    : StreamLiveness::Verdict::Alive;
        if (verdict != StreamLiveness::Verdict::Alive) {
            // Its consumers learn why the picture stopped before it is connected again.
            tellLost(verdict == StreamLiveness::Verdict::Silent ? kRtspLostSilent : kRtspLostNoPicture);
            return Outcome::Lost;
        }
        // A camera waited for longer than its current pace (it was slow a while ago) has its
        // consumers told at that pace that no picture comes, before it is connected again.
        tellWaitingWhenDue(now);
        bool lost = false;
        if (!readOnce(kPollMs, &lost) || lost)
            return ended();
    }
}

void ChannelSession::tellLost(unsigned int why)
{
    deliver(kRtspDataReconnecting, unsigned(m_config.channel) << 16 | why, nullptr, 0);
    m_liveness.lost();
}

void ChannelSession::tellWaitingWhenDue(qint64 nowMs)
{
    if (m_live && m_playing && m_liveness.noticeDue(nowMs))
        deliver(kRtspDataWaiting, unsigned(m_config.channel) << 16, nullptr, 0);
}

bool ChannelSession::play(const QByteArray &range, double scale)
{
    RtspHeaders headers;
    if (!range.isEmpty())
        headers.append({"Range", range});
    if (scale != 1.0 || scale != m_scale)
        headers.append({"Scale", QByteArray::number(scale, 'f', 3)});
    // Packets that arrive before the answer may belong to the old position; they wait
    // until the answer says where the new one begins. So do those read with the answer,
    // also on the first PLAY: a sender that begins at once puts them in the same segment,
    // and the answer starts the tracks anew (numbering, time line, what the elements
    // hold), which would cut the picture they were putting together.
    m_holdPackets = true;
    RtspResponse response;
    const bool ok = transact("PLAY", m_baseUrl, headers, &response, rtspClientSettings().requestTimeoutMs)
                    && response.status == 200;
    m_holdPackets = false;
    if (ok) {
        m_playing = true;
        m_scale = scale;
        takeRtpInfo(response.header("RTP-Info"));
        if (m_backchannel) {
            // Blocks that waited go first; new ones wait for the lock meanwhile, so the
            // device hears everything in the order it was said.
            std::lock_guard<std::mutex> lock(m_talkMutex);
            m_talkChannel = m_backchannel->rtpChannel;
            for (const QByteArray &block : m_pendingTalk) {
                if (!m_socket.writeAll(talkPacket(block.constData(), block.size()), kTalkSendTimeoutMs))
                    break; // the device does not read: what is left is lost like later blocks would be
            }
            m_pendingTalk.clear();
        }
    }
    std::vector<std::pair<int, QByteArray>> held;
    held.swap(m_held);
    m_heldBytes = 0;
    for (const auto &packet : held) {
        if (m_stop)
            break;
        dispatchPacket(packet.first, reinterpret_cast<const uint8_t *>(packet.second.constData()),
                       size_t(packet.second.size()));
    }
    return ok;
}

void ChannelSession::takeRtpInfo(const QByteArray &rtpInfo)
{
    for (const QByteArray &entry : rtpInfo.split(',')) {
        QByteArray url;
        int seq = -1;
        for (const QByteArray &part : entry.split(';')) {
            const QByteArray p = part.trimmed();
            if (p.startsWith("url="))
                url = p.mid(4);
            else if (p.startsWith("seq="))
                seq = p.mid(4).toInt();
        }
        if (url.isEmpty() || seq < 0)
            continue;
        for (const auto &track : m_tracks) {
            if (track->url == url || url.endsWith(track->sdp.control) || track->url.endsWith(url)) {
                track->filterSeq = true;
                track->firstSeq = uint16_t(seq);
                track->discont = true;
                track->recordedTimes.clear();
                track->timeLine.restartRecorded();
                track->haveSsrc = false;
                // A move restarts the sender's time line, backwards too: the first packet
                // from the new position is the new origin.
                track->haveTs = false;
                if (track->depay)
                    track->depay->restart();
            }
        }
    }
}

bool ChannelSession::runCommand(const Command &command)
{
    if (!m_recorded)
        return true;
    RtspResponse response;
    switch (command.type) {
    case kRtspPause:
        if (command.value != 0) {
            return transact("PAUSE", m_baseUrl, {}, &response, rtspClientSettings().requestTimeoutMs)
                   && response.status < 500;
        }
        return play(rangeFromLastFrame(), m_scale);
    case kRtspSpeed: {
        const int step = std::max(-4, std::min(4, command.value));
        const double scale = step >= 0 ? double(1 << step) : 1.0 / double(1 << -step);
        return play(rangeFromLastFrame(), scale);
    }
    case kRtspSeek: {
        if (m_spanStart < 0)
            return true;
        const qint64 offset = std::max<qint64>(0, command.time - m_spanStart);
        return play("npt=" + QByteArray::number(offset) + '-', m_scale);
    }
    default:
        return true;
    }
}

// Resuming and changing the speed go on from the last picture delivered: what the
// device had already sent on at the old pace (in its queues, on the wire) is dropped.
QByteArray ChannelSession::rangeFromLastFrame() const
{
    if (m_spanStart < 0 || m_lastRecordedUs <= 0)
        return QByteArray();
    const double offset = std::max(0.0, double(m_lastRecordedUs) / 1e6 - double(m_spanStart));
    return "npt=" + QByteArray::number(offset, 'f', 3) + '-';
}

void ChannelSession::dispatchPacket(int channel, const uint8_t *data, size_t size)
{
    for (const auto &track : m_tracks) {
        if (track->rtpChannel == channel && !track->backchannel) {
            // A sender may number the packets of all its tracks on one counter: the
            // numbers this one spends are no loss of the others.
            for (const auto &other : m_tracks) {
                if (other != track && other->depay && !other->backchannel)
                    other->depay->passOver(data, size);
            }
            handlePacket(*track, data, size);
            return;
        }
    }
}

void ChannelSession::handlePacket(Track &track, const uint8_t *data, size_t size)
{
    if (size < 12 || (data[0] >> 6) != 2)
        return;
    const size_t csrcEnd = 12 + 4 * size_t(data[0] & 0x0f);
    if (size < csrcEnd)
        return;
    const uint16_t seq = uint16_t(data[2] << 8 | data[3]);
    const uint32_t ts = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    const uint32_t ssrc = uint32_t(data[8]) << 24 | uint32_t(data[9]) << 16 | uint32_t(data[10]) << 8 | data[11];
    // Packets of another format or another sender on the track's channel are not its media
    // (those of its sender still spend its sequence numbers).
    if ((data[1] & 0x7f) != track.sdp.payloadType) {
        if (track.depay && track.haveSsrc && ssrc == track.ssrc)
            track.depay->passOver(data, size);
        return;
    }
    if (track.filterSeq) {
        if (int16_t(seq - track.firstSeq) < 0)
            return;
        track.filterSeq = false;
    }
    if (!track.haveSsrc) {
        track.haveSsrc = true;
        track.ssrc = ssrc;
    } else if (ssrc != track.ssrc) {
        return;
    }
    if (!track.haveTs) {
        track.haveTs = true;
        track.lastTs = ts;
        track.extTs = track.firstExtTs = ts;
    } else {
        track.extTs = std::clamp<int64_t>(track.extTs + int32_t(ts - track.lastTs), -kMaxTicks, kMaxTicks);
        track.lastTs = ts;
    }
    const int clockRate = track.sdp.clockRate > 0 ? track.sdp.clockRate : 90000;
    const GstClockTime pts =
        ticksToTime(std::max<int64_t>(0, track.extTs - track.firstExtTs + kTicksBeforeFirst), clockRate);

    // The recording's own time, where the device stamps it (the ONVIF replay extension).
    // Only recorded video has one: on a live stream the time is the wall clock's, whatever
    // a device writes there.
    if (m_recorded && (data[0] & 0x10) && size >= csrcEnd + 4) {
        const uint8_t *ext = data + csrcEnd;
        const size_t words = size_t(ext[2] << 8 | ext[3]);
        if ((ext[0] << 8 | ext[1]) == kOnvifExtension && words >= 3 && size >= csrcEnd + 4 + 4 * words) {
            uint64_t ntp = 0;
            for (int i = 0; i < 8; ++i)
                ntp = ntp << 8 | ext[4 + i];
            const qint64 seconds = qint64(ntp >> 32) - kNtpUnixOffset;
            // To the nearest microsecond: a sender that cut its time down to the NTP
            // fraction would otherwise lose one here, and pictures 40 ms apart would come
            // out 39999 µs apart.
            const qint64 micros = qint64(((ntp & 0xffffffffULL) * 1000000ULL + 0x80000000ULL) >> 32);
            // A frame's header cannot carry a time before 1970.
            if (seconds >= 0 && (track.recordedTimes.empty() || track.recordedTimes.back().first != pts)) {
                track.recordedTimes.emplace_back(pts, seconds * 1000000 + micros);
                if (track.recordedTimes.size() > 256)
                    track.recordedTimes.pop_front();
            }
        }
    }
    if (m_live && track.depay) {
        // Any packet tells that the device still sends; a part of a picture that the stream
        // waits for its first key frame. Sound tells nothing of the pictures.
        const qint64 now = processClockMs();
        m_liveness.packet(now);
        bool key = false;
        if (track.sdp.kind == SdpTrack::Kind::Video
            && packetCarriesSlice(track.depay->codec() == TrackDepayloader::Codec::H265, data, size, csrcEnd, &key))
            m_liveness.waiting(now, key);
    }
    if (track.depay) {
        const quint64 refusedBefore = track.depay->framesRefused();
        track.depay->push(data, size, pts, track.discont);
        track.discont = false;
        if (track.sdp.kind == SdpTrack::Kind::Video)
            m_picturesUntold = track.depay->untold();
        // Pictures held back until a key frame for longer than the stream's key frames lie
        // apart: its consumers are told it waits for pictures, as when none comes.
        if (m_live && m_playing && track.depay->heldBackNotice())
            deliver(kRtspDataWaiting, unsigned(m_config.channel) << 16, nullptr, 0);
        if (track.depay->framesRefused() != refusedBefore && !m_reportedSize) {
            // Once for the session, not for each of its pictures; the gate that refused
            // them (on this thread, within the push) tells why.
            m_reportedSize = true;
            if (calvane::lastSpsRefusal() == calvane::SpsRefusal::Count)
                qWarning("rtsp: %s: pictures refused, more sequence parameter sets in one than a stream has ids",
                         m_config.url.constData());
            else
                qWarning("rtsp: %s: pictures of %dx%d refused, larger than a device sends", m_config.url.constData(),
                         track.depay->width(), track.depay->height());
        }
    }
}

// ---- frames ----------------------------------------------------------------------------

qint64 ChannelSession::frameTimeUs(Track &track, GstClockTime pts, const TrackDepayloader::Frame *picture,
                                   quint32 *pts90)
{
    // The elements may hand on a buffer without a time.
    pts = std::min(pts, kMaxTrackTime);
    for (auto it = track.recordedTimes.rbegin(); it != track.recordedTimes.rend(); ++it) {
        if (it->first <= pts) {
            qint64 time = it->second + qint64(pts - it->first) / 1000;
            if (picture)
                time = track.timeLine.recorded(qint64(pts), time, picture->key, m_scale);
            if (pts90)
                *pts90 = quint32(quint64(time) * 9 / 100);
            return time;
        }
    }
    return liveTimeUs(track, pts, picture, pts90);
}

qint64 ChannelSession::liveTimeUs(Track &track, GstClockTime pts, const TrackDepayloader::Frame *picture,
                                  quint32 *pts90)
{
    TrackTimeLine::Picture unit;
    if (picture) {
        unit.data = picture->data;
        unit.size = picture->size;
        unit.h265 = track.depay->codec() == TrackDepayloader::Codec::H265;
        unit.key = picture->key;
    }
    const TrackTimeLine::Arrival arrival{wallUs(), orvex::Clock::instance().steadyMs() * 1000};
    const int kind = track.sdp.kind == SdpTrack::Kind::Video ? 0 : 1;
    const TrackTimeLine::Time time =
        track.timeLine.live(qint64(pts), picture ? &unit : nullptr, arrival, m_lastTime[kind]);
    if (pts90)
        *pts90 = time.pts90;
    return time.us;
}

void ChannelSession::onVideoFrame(Track &track, const TrackDepayloader::Frame &frame)
{
    if (m_stop || !m_deliver || frame.size == 0)
        return;
    if (!track.sawKey) {
        // A stream begins at a key frame with its parameter sets.
        if (!frame.key)
            return;
        track.sawKey = true;
    } else {
        // The pictures of the stream that did not come out keep their numbers: a consumer
        // sees what it lacks in the gap.
        m_pictureCount += frame.skipped;
    }
    if (m_keyFramesOnly && !frame.key && !m_live)
        return;
    quint32 pts90 = 0;
    const qint64 time = frameTimeUs(track, frame.pts, &frame, &pts90);
    // A live stream is alive while it hands on pictures that can be shown, at its own pace
    // (their times and numbers): packets that never make one (a hung encoder, a broken
    // sender, pictures too large to show, key frames that never come whole, frames of
    // parameter sets alone, slices naming sets never sent) and sound do not keep it
    // (StreamLiveness).
    if (m_live)
        m_liveness.frame(processClockMs(), track.depay->codec() == TrackDepayloader::Codec::H265, frame.data,
                         frame.size, time, m_pictureCount);
    if (m_keyFramesOnly && !frame.key)
        return;
    m_frame.resize(size_t(kR6FrameHeaderSize) + frame.size);
    R6FrameHeader header{};
    header.uiStartId = kR6FrameStartId;
    if (m_live && m_config.subStream)
        header.uiFrameType = frame.key ? R6_FRAME_SUB_VIDEO_KEY : R6_FRAME_SUB_VIDEO;
    else
        header.uiFrameType = frame.key ? R6_FRAME_VIDEO_KEY : R6_FRAME_VIDEO;
    header.uiFrameId = m_pictureCount++;
    header.uiTimeSec = uint32_t(time / 1000000);
    header.uiTimeUsec = uint32_t(time % 1000000);
    header.uiDataLen = uint32_t(frame.size);
    header.usWidth = uint16_t(track.depay->width());
    header.usHeight = uint16_t(track.depay->height());
    header.ucCodec = codecTag(track.depay->codec());
    header.ucPixFmt = uint8_t(track.depay->chromaFormat());
    header.uiPts = pts90;
    if (m_recorded)
        m_lastRecordedUs = time;
    std::memcpy(m_frame.data(), &header, sizeof header);
    std::memcpy(m_frame.data() + kR6FrameHeaderSize, frame.data, frame.size);
    const unsigned int param = m_live ? unsigned(m_config.channel) << 16 : 0u;
    deliver(kRtspDataFrame, param, m_frame.data(), int(m_frame.size()));
    // Its consumers took the frame for the pictures coming back: where what they were told
    // stands (a session that has not shown its pace yet), they hear it again right after.
    tellWaitingWhenDue(processClockMs());
}

void ChannelSession::onAudioFrame(Track &track, const TrackDepayloader::Frame &frame)
{
    if (m_stop || !m_deliver || frame.size == 0)
        return;
    auto headerFor = [&](qint64 time, size_t size) {
        R6FrameHeader header{};
        header.uiStartId = kR6FrameStartId;
        header.uiFrameType = R6_FRAME_AUDIO;
        header.uiFrameId = m_pictureCount;
        header.uiTimeSec = uint32_t(time / 1000000);
        header.uiTimeUsec = uint32_t(time % 1000000);
        header.uiDataLen = uint32_t(size);
        header.setAudioFormat(kR6AudioCodecG711U, kR6G711Param1, kR6G711Param2, kR6G711Param3);
        return header;
    };
    const qint64 time = frameTimeUs(track, frame.pts, nullptr, nullptr);
    if (m_talk) {
        // The device's voice in items of one 320-byte block behind its header.
        track.talkAudio.append(reinterpret_cast<const char *>(frame.data), int(frame.size));
        const int blocks = track.talkAudio.size() / kRtspTalkBlockBytes;
        if (blocks == 0)
            return;
        m_talkItems.resize(size_t(blocks) * kRtspTalkItemBytes);
        for (int i = 0; i < blocks; ++i) {
            // 320 samples at 8 kHz are 40 ms; the last block ends with this packet.
            const qint64 blockTime = time - qint64(blocks - 1 - i) * 40000;
            const R6FrameHeader header = headerFor(blockTime, kRtspTalkBlockBytes);
            char *item = m_talkItems.data() + size_t(i) * kRtspTalkItemBytes;
            std::memcpy(item, &header, sizeof header);
            std::memcpy(item + kR6FrameHeaderSize, track.talkAudio.constData() + i * kRtspTalkBlockBytes,
                        kRtspTalkBlockBytes);
        }
        track.talkAudio.remove(0, blocks * kRtspTalkBlockBytes);
        deliver(kRtspDataTalkAudio, 0, m_talkItems.data(), int(m_talkItems.size()));
        return;
    }
    // Sound joins a stream once its first picture has gone out.
    bool pictureOut = false;
    for (const auto &t : m_tracks)
        pictureOut = pictureOut || (t->sdp.kind == SdpTrack::Kind::Video && t->sawKey);
    if (!pictureOut)
        return;
    m_frame.resize(size_t(kR6FrameHeaderSize) + frame.size);
    const R6FrameHeader header = headerFor(time, frame.size);
    std::memcpy(m_frame.data(), &header, sizeof header);
    std::memcpy(m_frame.data() + kR6FrameHeaderSize, frame.data, frame.size);
    const unsigned int param = m_live ? unsigned(m_config.channel) << 16 : 0u;
    deliver(kRtspDataFrame, param, m_frame.data(), int(m_frame.size()));
}

void ChannelSession::deliver(int dataType, unsigned int param, char *data, int length)
{
    if (m_stop || !m_config.callback)
        return;
    m_config.callback(m_config.handle, dataType, param, data, length, m_config.userData);
}

// ---- talk-back -------------------------------------------------------------------------

bool ChannelSession::sendTalk(const char *data, int size)
{
    if (!m_talk || m_stop || size <= 0 || size > 1400)
        return false;
    QByteArray packet;
    {
        std::lock_guard<std::mutex> lock(m_talkMutex);
        if (m_talkChannel < 0) {
            // Said between the open and the answer to PLAY: goes out once the device
            // listens, instead of being lost.
            if (m_pendingTalk.size() >= kMaxPendingTalkBlocks)
                return false;
            m_pendingTalk.emplace_back(data, size);
            return true;
        }
        packet = talkPacket(data, size);
    }
    return m_socket.writeAll(packet, kTalkSendTimeoutMs);
}

// Under m_talkMutex, with the back-channel known.
QByteArray ChannelSession::talkPacket(const char *data, int size)
{
    const int channel = m_talkChannel;
    const uint16_t seq = m_talkSeq++;
    const uint32_t ts = m_talkTs;
    m_talkTs += uint32_t(size); // one byte per sample
    const uint32_t ssrc = m_talkSsrc;
    const int packetSize = 12 + size;
    QByteArray packet(4 + packetSize, '\0');
    auto *p = reinterpret_cast<uint8_t *>(packet.data());
    p[0] = '$';
    p[1] = uint8_t(channel);
    p[2] = uint8_t(packetSize >> 8);
    p[3] = uint8_t(packetSize & 0xff);
    uint8_t *rtp = p + 4;
    rtp[0] = 0x80;
    rtp[1] = 0; // PCMU
    rtp[2] = uint8_t(seq >> 8);
    rtp[3] = uint8_t(seq);
    for (int i = 0; i < 4; ++i) {
        rtp[4 + i] = uint8_t(ts >> (24 - 8 * i));
        rtp[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
    }
    std::memcpy(rtp + 12, data, size_t(size));
    return packet;
}
