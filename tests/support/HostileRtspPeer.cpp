/*
 * Plays an RTSP server on loopback whose descriptions, headers and media a test shapes through
 * Behaviour, to see how a client copes with them. start() loads the clip if one is needed, opens
 * the port and starts a thread, which serves one connection after another. For each connection,
 * serve() alternates between answering the requests received so far and, once PLAY was answered,
 * letting sendMedia() send the next picture or burst on the same socket. The pictures are fixed
 * before the thread starts, while the list of requests is shared with the test under m_mutex.
 * Every wait is at most 50 ms long, so that m_stop soon ends the thread.
 */
#include "HostileRtspPeer.h"

#include "ReplayExtension.h"
#include "TinyH264.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMap>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// NAL units up to this size go out whole; larger ones are cut into fragments with this much data
// each.
constexpr int kMaxPayload = 1200;
constexpr uint32_t kSsrc = 0x11223344;
constexpr uint32_t kStrangerSsrc = 0x55667788;
// Floods send this many packets per call of sendMedia(), so that serve() gets to read requests in
// between.
constexpr int kPacketsPerFloodStep = 16;
constexpr qint64 kMoveFloodBytes = 128 * 1024 * 1024;

// An IDR slice (H.264), an IRAP slice segment (H.265).
bool isKey(int type, bool h265)
{
    return h265 ? type >= 16 && type <= 21 : type == 5;
}

// A parameter set: SPS and PPS (H.264); VPS, SPS and PPS (H.265).
bool isSet(int type, bool h265)
{
    return h265 ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// An SEI of unregistered user data (16 bytes of UUID, no data).
QByteArray userDataSei(bool h265)
{
    // The NAL header (type 6 for H.264, 39 for H.265), payload type 5, size 0x10 = 16, the 16
    // bytes, and the stop bit.
    return QByteArray::fromHex(h265 ? "4e01" : "06") + QByteArray::fromHex("0510") + QByteArray(16, char(0x42))
           + QByteArray::fromHex("80");
}

// Steady, so that a change of the system time does not disturb the pace of the pictures.
qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The first header of that name, in any case, without its line end. A missing one gives an empty
// value, which as a Content-Length converts to 0. The request line does not get in the way: up to
// its first colon it reads like "PLAY rtsp".
QByteArray headerOf(const QByteArray &request, const QByteArray &name)
{
    for (const QByteArray &line : request.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// Escapes quotes and backslashes, so a realm a"b is sent as "a\"b" and a client has to undo and
// redo the escaping correctly.
QByteArray quotedString(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value)
        out += (c == '"' || c == '\\') ? QByteArray("\\") + c : QByteArray(1, c);
    return out + '"';
}

// The parameters of a digest Authorization header, read strictly: name=token or
// name="quoted string" with backslash escapes, separated by commas. False for anything
// else, a name given twice among it.
bool digestParams(const QByteArray &header, QMap<QByteArray, QByteArray> *params)
{
    if (!header.startsWith("Digest "))
        return false;
    const QByteArray text = header.mid(7);
    int i = 0;
    while (i < text.size()) {
        // Separators are skipped before a name, so a trailing comma leads to a search for another
        // '=' and is refused.
        while (i < text.size() && (text[i] == ' ' || text[i] == ','))
            ++i;
        const int eq = text.indexOf('=', i);
        if (eq < 0)
            return false;
        const QByteArray name = text.mid(i, eq - i).trimmed();
        QByteArray value;
        i = eq + 1;
        if (i < text.size() && text[i] == '"') {
            for (++i; i < text.size() && text[i] != '"'; ++i) {
                // Steps onto the escaped character, which is then taken as it is, even a quote; a
                // backslash at the very end has nothing to escape.
                if (text[i] == '\\' && ++i == text.size())
                    return false;
                value += text[i];
            }
            // Reaching the end means the closing quote never came; otherwise the increment steps
            // past it.
            if (i++ == text.size())
                return false;
        } else {
            while (i < text.size() && text[i] != ',' && text[i] != ' ')
                value += text[i++];
        }
        // Only a comma or the end may follow a value, so parameters separated by a space alone are
        // refused.
        if (i < text.size() && text[i] != ',')
            return false;
        if (name.isEmpty() || params->contains(name))
            return false;
        params->insert(name, value);
    }
    return true;
}

// Lower-case hex, and digestAnswered() compares exactly, so a response in capitals does not match.
QByteArray md5Hex(const QByteArray &text)
{
    return QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex();
}

// An SEI message of unregistered user data that carries the mark: a NAL unit any H.264
// parser passes on as part of the picture it arrives with.
QByteArray strangerNal()
{
    // 16 bytes and the 23 of the mark make 39, which fits the single size byte; 255 or more would
    // need a longer size coding.
    const QByteArray body = QByteArray(16, char(0x5a)) + HostileRtspPeer::kStrangerMark;
    QByteArray nal;
    nal.append(char(0x06)).append(char(5)).append(char(body.size())).append(body).append(char(0x80));
    return nal;
}

} // namespace

const QByteArray HostileRtspPeer::kStrangerMark = "HOSTILE-STRANGER-PACKET";

HostileRtspPeer::HostileRtspPeer(const Behaviour &behaviour) : m_behaviour(behaviour) {}

// The thread is joined before the listening socket is closed, as run() polls that descriptor until
// it sees m_stop. There is no thread to join when start() was not called or failed.
HostileRtspPeer::~HostileRtspPeer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

// The clip is loaded and the port stored before the thread exists, so the thread can read both
// without a lock. After a failure the destructor closes the socket.
bool HostileRtspPeer::start()
{
    if (clip() && !loadClip())
        return false;
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    // The port stays 0, so the system picks a free one, which getsockname() then reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 4) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
    return true;
}

QByteArray HostileRtspPeer::url() const
{
    return "rtsp://127.0.0.1:" + QByteArray::number(m_port) + "/hostile";
}

// Counts every request received, those answered with 401 among them. The space after the method
// keeps a longer method name from matching.
int HostileRtspPeer::requests(const QByteArray &method) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const QByteArray &r : m_requests)
        n += r.startsWith(method + ' ') ? 1 : 0;
    return n;
}

QList<QByteArray> HostileRtspPeer::requestTexts() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Splits the file into NAL units without their start codes and groups them into m_pictures. Fails
// when fewer than two pictures result, or when ClipCutShort finds no picture it can cut.
bool HostileRtspPeer::loadClip()
{
    QFile file(m_behaviour.clipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    // Cut at start codes; a picture begins with its access-unit delimiter.
    QList<int> starts;
    for (int i = 0; i + 2 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            // The offset just past the start code: in 00 00 00 01 09 the match is at 1 and the
            // unit starts at 4.
            starts << i + 3;
            i += 2;
        }
    }
    for (int k = 0; k < starts.size(); ++k) {
        int end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        // Stripping zeros takes nothing from the unit itself, since a NAL unit does not end in a
        // zero byte.
        while (end > starts[k] && data[end - 1] == 0)
            --end; // the zero of a four-byte start code
        const QByteArray nal = data.mid(starts[k], end - starts[k]);
        if (nal.isEmpty())
            continue;
        // Type 35 is the H.265 delimiter and 9 the H.264 one. Units ahead of the first delimiter
        // still get a picture to go into.
        if (nalType(nal) == (h265() ? 35 : 9) || m_pictures.isEmpty())
            m_pictures.append(QList<QByteArray>());
        m_pictures.last().append(nal);
    }
    // The picture to cut is the first from index 5 on that is no key frame and has a unit large
    // enough to be fragmented, so at least five whole pictures precede it.
    for (int p = 5; p < m_pictures.size() && m_cutPicture < 0; ++p) {
        bool key = false;
        bool fragmented = false;
        for (const QByteArray &nal : m_pictures[p]) {
            key = key || isKey(nalType(nal), h265());
            fragmented = fragmented || nal.size() > kMaxPayload;
        }
        if (!key && fragmented)
            m_cutPicture = p;
    }
    return m_pictures.size() > 1 && (m_behaviour.media != Media::ClipCutShort || m_cutPicture > 0);
}

// The file's ending alone decides the codec; without a clip the answer is H.264.
bool HostileRtspPeer::h265() const
{
    return m_behaviour.clipPath.endsWith(".h265");
}

// H.264 keeps the type in the low five bits (0x65 gives 5), H.265 in the six above the lowest
// (0x26 gives 19). The unit must not be empty, which loadClip() ensures for the clip's units.
int HostileRtspPeer::nalType(const QByteArray &nal) const
{
    return h265() ? (uint8_t(nal[0]) >> 1) & 0x3f : nal[0] & 0x1f;
}

// The media that play m_pictures. A new kind of clip has to be listed here, or start() does not
// load the file and sendMedia() finds no pictures.
bool HostileRtspPeer::clip() const
{
    return m_behaviour.media == Media::Clip || m_behaviour.media == Media::ClipWithStrangers
           || m_behaviour.media == Media::ClipCutShort || m_behaviour.media == Media::ClipWithAudio
           || m_behaviour.media == Media::ClipStampedPerPacket || m_behaviour.media == Media::ClipKeyFramesHoled;
}

// The media sent by m_nextPictureMs; serve() sleeps until that time instead of sending again at
// once.
bool HostileRtspPeer::paced() const
{
    return clip() || m_behaviour.media == Media::ClaimedSize;
}

// Further clients wait in the listen queue until the current connection has ended.
void HostileRtspPeer::run()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        // Non-blocking, so that recv() and send() return at once and waiting is left to poll()
        // with its short limit.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    }
}

// Returns when the client closes, after a TEARDOWN, on a failed send or on m_stop; run() then
// closes the socket. Input is gathered in a buffer, as a request may arrive in pieces or several
// at once.
void HostileRtspPeer::serve(int fd)
{
    QByteArray in;
    bool playing = false;
    qint64 step = 0;
    m_audioChannel = -1;
    while (!m_stop) {
        int wait = 50;
        if (playing) {
            // A picture due in 18 ms gives a wait of 18, an overdue one 0, and nothing waits
            // longer than 50.
            wait = paced() ? int(std::max<qint64>(0, std::min<qint64>(50, m_nextPictureMs - nowMs()))) : 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, wait) > 0) {
            char buffer[16384];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (n > 0)
                in.append(buffer, int(n));
        }
        for (;;) {
            // Interleaved packets from the client, such as RTCP reports, are dropped: '$', a
            // channel byte and a 16-bit length, then the data. Left in the buffer, they would be
            // taken for the start of the next request.
            if (in.startsWith('$')) {
                if (in.size() < 4)
                    break;
                const int size = int(uint8_t(in[2])) << 8 | uint8_t(in[3]);
                if (in.size() < 4 + size)
                    break;
                in.remove(0, 4 + size);
                continue;
            }
            const int end = in.indexOf("\r\n\r\n");
            if (end < 0)
                break;
            const QByteArray request = in.left(end + 4);
            const int body = headerOf(request, "Content-Length").toInt();
            if (in.size() < end + 4 + body)
                break;
            // The body is dropped with its request; only the head is recorded.
            in.remove(0, end + 4 + body);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_requests.append(request);
            }
            const bool wasPlaying = playing;
            // Only a PLAY during play, such as a seek, is held back behind the flood; the first
            // PLAY is answered at once.
            if (m_behaviour.media == Media::FloodWhileMoving && playing && request.startsWith("PLAY ")
                && !floodLargePackets(fd, kMoveFloodBytes))
                return;
            if (!sendAll(fd, answer(request, &playing)))
                return;
            // Only the change to playing starts the media from the beginning; a further PLAY lets
            // them run on.
            if (playing && !wasPlaying) {
                step = 0;
                m_nextPictureMs = nowMs();
            }
            if (request.startsWith("TEARDOWN "))
                return;
        }
        if (playing && !sendMedia(fd, &step))
            return;
    }
}

// Accepts exactly these eight parameters: keys() is sorted, so comparing it with the alphabetical
// list refuses a missing or an additional one, algorithm or opaque included. The uri must equal
// the one in the request line, character for character.
bool HostileRtspPeer::digestAnswered(const QByteArray &request, const QByteArray &method, const QByteArray &uri) const
{
    QMap<QByteArray, QByteArray> p;
    if (!digestParams(headerOf(request, "Authorization"), &p))
        return false;
    const QList<QByteArray> expected{"cnonce", "nc", "nonce", "qop", "realm", "response", "uri", "username"};
    if (p.keys() != expected || p["username"] != "admin" || p["realm"] != m_behaviour.digestRealm
        || p["nonce"] != m_behaviour.digestNonce || p["uri"] != uri || p["qop"] != "auth")
        return false;
    const QByteArray ha1 = md5Hex("admin:" + m_behaviour.digestRealm + ":admin123");
    const QByteArray ha2 = md5Hex(method + ':' + uri);
    // The response for qop=auth: the MD5 of HA1, nonce, nc, cnonce, qop and HA2 joined by colons.
    // nc and cnonce are taken as the client sent them, so nonce counts are not followed.
    return p["response"]
           == md5Hex(ha1 + ':' + m_behaviour.digestNonce + ':' + p["nc"] + ':' + p["cnonce"] + ":auth:" + ha2);
}

// Builds the reply and notes what later sending needs: SETUP sets the channels, PLAY sets
// *playing. Without a nonce in the behaviour no authentication is asked for; a 401 returns before
// either is touched.
QByteArray HostileRtspPeer::answer(const QByteArray &request, bool *playing)
{
    const QByteArray method = request.left(request.indexOf(' '));
    const QByteArray uri = request.split(' ').value(1);
    if (!m_behaviour.digestNonce.isEmpty() && !digestAnswered(request, method, uri))
        return "RTSP/1.0 401 Unauthorized\r\nCSeq: " + headerOf(request, "CSeq")
               + "\r\nWWW-Authenticate: Digest realm=" + quotedString(m_behaviour.digestRealm)
               + ", nonce=" + quotedString(m_behaviour.digestNonce) + ", qop=\"auth\"\r\n\r\n";
    QByteArray reply = "RTSP/1.0 200 OK\r\nCSeq: " + headerOf(request, "CSeq") + "\r\n";
    // Lets a test write addresses into the SDP or Content-Base before the port is known: %BASE%
    // becomes the URI of the request.
    auto withBase = [&uri](QByteArray text) { return text.replace("%BASE%", uri); };
    if (method == "OPTIONS") {
        reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n\r\n";
    } else if (method == "DESCRIBE") {
        const QByteArray sdp = withBase(m_behaviour.sdp);
        if (!m_behaviour.contentBase.isEmpty())
            reply += "Content-Base: " + withBase(m_behaviour.contentBase) + "\r\n";
        reply += "Content-Type: application/sdp\r\nContent-Length: " + QByteArray::number(sdp.size()) + "\r\n\r\n";
        reply += sdp;
    } else if (method == "SETUP") {
        const QByteArray transport = headerOf(request, "Transport");
        const int at = transport.indexOf("interleaved=");
        // "interleaved=2-3" gives channel 2 for RTP, and the reply names 2-3 again. A transport
        // without it gets channel 0.
        const int channel = at >= 0 ? transport.mid(at + 12).split('-').value(0).toInt() : 0;
        // The second track of a description is the sound.
        if (uri.endsWith("trackID=1"))
            m_audioChannel = channel;
        else
            m_rtpChannel = channel;
        reply += "Transport: RTP/AVP/TCP;unicast;interleaved=" + QByteArray::number(channel) + '-'
                 + QByteArray::number(channel + 1) + "\r\nSession: " + m_behaviour.sessionHeader + "\r\n\r\n";
    } else if (method == "PLAY") {
        reply += "Session: " + m_behaviour.sessionHeader + "\r\n\r\n";
        *playing = true;
    } else {
        // Any other method, TEARDOWN and GET_PARAMETER among them, succeeds with no more than its
        // CSeq.
        reply += "\r\n";
    }
    return reply;
}

// Sends everything or returns false, on m_stop or a broken connection. While the client does not
// read, this waits here and no requests are answered.
bool HostileRtspPeer::sendAll(int fd, const QByteArray &data)
{
    int done = 0;
    while (done < data.size()) {
        if (m_stop)
            return false;
        // MSG_NOSIGNAL turns a client that has gone into an error here; otherwise SIGPIPE could
        // end the whole test process.
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return true;
}

// Writes one RTP packet with its interleaved header. The 16-bit length covers the RTP header,
// extension and payload but not the four bytes in front, so these may come to 65535 at most.
bool HostileRtspPeer::sendPacket(int fd, int channel, int payloadType, uint32_t ssrc, bool marker, uint32_t ts,
                                 const QByteArray &payload, const std::optional<quint64> &replayNtp)
{
    QByteArray packet(4 + 12, '\0');
    const QByteArray extension = replayNtp ? replayExtension(*replayNtp) : QByteArray();
    const int size = 12 + extension.size() + payload.size();
    packet[0] = '$';
    packet[1] = char(channel);
    packet[2] = char(size >> 8);
    packet[3] = char(size & 0xff);
    // Version 2 in the top bits; 0x10 announces the header extension that is then put before the
    // payload.
    packet[4] = char(replayNtp ? 0x90 : 0x80);
    packet[5] = char((marker ? 0x80 : 0) | (payloadType & 0x7f));
    uint16_t seq = 0;
    // Sound has its own sequence numbers unless soundSharesNumbers puts it on the video's counter.
    // A seqStep other than 1 makes the video's numbers irregular although every packet is sent.
    if (channel == m_audioChannel && !m_behaviour.soundSharesNumbers) {
        seq = m_audioSeq++;
    } else {
        seq = m_seq;
        m_seq = uint16_t(m_seq + m_behaviour.seqStep);
    }
    packet[6] = char(seq >> 8);
    packet[7] = char(seq & 0xff);
    for (int i = 0; i < 4; ++i) {
        packet[8 + i] = char(ts >> (24 - 8 * i));
        packet[12 + i] = char(ssrc >> (24 - 8 * i));
    }
    packet += extension;
    packet += payload;
    if (!sendAll(fd, packet))
        return false;
    m_mediaBytes += packet.size();
    return true;
}

// Sends what is due now and returns true, also when nothing is; false ends the connection. *step
// counts the pictures, or in floods the packets, since play began.
bool HostileRtspPeer::sendMedia(int fd, qint64 *step)
{
    const int channel = m_rtpChannel;
    switch (m_behaviour.media) {
    case Media::None:
    case Media::FloodWhileMoving:
        return true;
    case Media::Clip:
    case Media::ClipWithStrangers:
    case Media::ClipCutShort:
    case Media::ClipWithAudio:
    case Media::ClipStampedPerPacket:
    case Media::ClipKeyFramesHoled: {
        if (nowMs() < m_nextPictureMs)
            return true;
        // Added to the due time and not to the present, so pictures sent late are caught up and
        // the average stays at 25 a second.
        m_nextPictureMs += 40;
        // The clip repeats while *step, and with it the time stamp, runs on. This is a copy, so
        // the SEI inserted below does not pile up in m_pictures.
        QList<QByteArray> picture = m_pictures[int(*step % m_pictures.size())];
        if (m_behaviour.markedSei)
            picture.insert(1, userDataSei(h265())); // behind the delimiter
        // 40 ms at RTP's 90 kHz video clock are 3600 ticks; the cast wraps at 32 bits as RTP time
        // stamps do.
        const uint32_t ts = uint32_t(*step * 3600);
        int cutNal = -1; // the NAL unit whose last fragment is left out, and all after it
        // Compared without the modulo, so the picture is cut only on the first pass through the
        // clip. The loop settles on the last fragmented unit.
        if (m_behaviour.media == Media::ClipCutShort && *step == m_cutPicture) {
            for (int n = 0; n < picture.size(); ++n)
                cutNal = picture[n].size() > kMaxPayload ? n : cutNal;
        }
        if (*step == 0)
            m_keyFramesSent = 0;
        const bool keyFrame = std::any_of(picture.begin(), picture.end(), [this](const QByteArray &nal) {
            return isKey(nalType(nal), h265());
        });
        // The first wholeKeyFrames key frames since play began go out complete; every later one
        // gets a hole.
        const bool holed = m_behaviour.media == Media::ClipKeyFramesHoled && keyFrame
                           && m_keyFramesSent >= m_behaviour.wholeKeyFrames;
        m_keyFramesSent += keyFrame ? 1 : 0;
        ++*step;
        // A sender that stamps each packet as it leaves: around the picture's time, the
        // first packet of a picture as often after it as before.
        int packet = 0;
        auto stampOf = [&] {
            static const int kOffsetsMs[] = {0, 20, -20, 7, -13, 16, -5, 11};
            const int n = packet++;
            // *step is already incremented, so the first picture starts at index 1: its first
            // packet is stamped 20 ms or 1800 ticks late, the next 1800 early. The negative offset
            // works through unsigned wrap-around.
            return m_behaviour.media == Media::ClipStampedPerPacket
                       ? ts + uint32_t(kOffsetsMs[(n + *step) % 8] * 90)
                       : ts;
        };
        // Uses up numbers for which no packet is sent, so the client sees a gap ahead of each
        // picture.
        m_seq = uint16_t(m_seq + m_behaviour.spentPerPicture);
        auto sendSound = [&] {
            // 320 samples of silence in G.711 µ-law.
            if (!sendPacket(fd, m_audioChannel, 0, kSsrc + 1, false, m_audioTs, QByteArray(320, char(0xff))))
                return false;
            m_audioTs += m_behaviour.audioStampStep;
            return true;
        };
        const bool withSound = m_behaviour.media == Media::ClipWithAudio && m_audioChannel >= 0;
        // On the video's counter, the sound of a key frame goes among its fragments.
        bool soundDue = withSound && m_behaviour.soundSharesNumbers && keyFrame;
        if (withSound && !soundDue && !sendSound())
            return false;
        if (m_behaviour.media == Media::ClipWithStrangers) {
            const QByteArray stranger = strangerNal();
            // Other payload types under the video's own SSRC, on its channel and with numbers from
            // its counter, so a client can tell them only by their type.
            for (int type : {0, 8, 127}) {
                if (!sendPacket(fd, channel, type, kSsrc, false, ts, stranger))
                    return false;
            }
            // The right payload type from another source. It is left out of the first picture, so
            // that the first packet of type 96 on the connection has the video's SSRC.
            if (*step > 1 && !sendPacket(fd, channel, 96, kStrangerSsrc, false, ts, stranger))
                return false;
        }
        for (int n = 0; n < picture.size(); ++n) {
            const QByteArray &nal = picture[n];
            const bool lastNal = n + 1 == picture.size();
            const int type = nalType(nal);
            // Sets the marker on a unit in the middle of a picture, where a client that takes
            // every marker for a picture's end would split it.
            const bool marked = (m_behaviour.markedSets && isSet(type, h265()))
                                || (m_behaviour.markedSei && type == (h265() ? 39 : 6));
            if (nal.size() <= kMaxPayload) {
                if (!sendPacket(fd, channel, 96, kSsrc, lastNal || marked, stampOf(), nal, m_behaviour.replayNtp))
                    return false;
                continue;
            }
            // FU-A (H.264): the NAL header's bits split between the indicator and the fragment
            // header; FU (H.265): the payload header of type 49, the unit's type in the FU header.
            const int headerBytes = h265() ? 2 : 1;
            // An H.264 header 0x65 becomes the indicator 0x7c, with fragment headers 0x85 for the
            // first part, 0x05 for the middle and 0x45 for the last.
            const QByteArray indicator = h265() ? QByteArray(1, char((nal[0] & 0x81) | (49 << 1))) + nal[1]
                                                : QByteArray(1, char((nal[0] & 0xe0) | 28));
            // Starts behind the NAL header, whose bits travel in the indicator and fragment
            // header. A 3000-byte H.264 unit is cut at 1, 1201 and 2401, into 1200, 1200 and 599
            // bytes.
            for (int at = headerBytes; at < nal.size(); at += kMaxPayload) {
                const bool first = at == headerBytes;
                const bool last = at + kMaxPayload >= nal.size();
                // The picture stops without end fragment or marker. No sequence number is spent,
                // so the next picture follows without a gap and nothing looks lost.
                if (n == cutNal && last)
                    return true;
                // Leaves out the second fragment of a key slice but spends its number, so the loss
                // shows. A fragment that is also the last is kept, so the slice still has its
                // start and end.
                if (holed && isKey(type, h265()) && at == headerBytes + kMaxPayload && !last) {
                    m_seq = uint16_t(m_seq + m_behaviour.seqStep); // lost on the way
                    continue;
                }
                // Sent once, ahead of the second fragment, so that its number falls between those
                // of one NAL unit.
                if (soundDue && !first) {
                    soundDue = false;
                    if (!sendSound())
                        return false;
                }
                QByteArray fragment = indicator;
                fragment.append(char((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
                fragment.append(nal.mid(at, kMaxPayload));
                // The marker ends the picture, so it belongs on the final fragment of the final
                // unit alone.
                if (!sendPacket(fd, channel, 96, kSsrc, lastNal && last, stampOf(), fragment, m_behaviour.replayNtp))
                    return false;
            }
        }
        return true;
    }
    case Media::EndlessFragments:
        for (int i = 0; i < kPacketsPerFloodStep; ++i, ++*step) {
            // The start of a fragmented key frame, then only middle parts of it.
            QByteArray fragment;
            fragment.append(char(0x7c)).append(char(*step == 0 ? 0x85 : 0x05));
            fragment.append(QByteArray(kMaxPayload, char(0xab)));
            if (!sendPacket(fd, channel, 96, kSsrc, false, 0, fragment))
                return false;
        }
        return true;
    case Media::ZeroSlices:
        for (int i = 0; i < kPacketsPerFloodStep; ++i, ++*step) {
            // A key-frame slice: its header byte, then nothing but zeros.
            const QByteArray slice = QByteArray(1, char(0x65)) + QByteArray(kMaxPayload - 1, '\0');
            // The same time stamp throughout and never a marker, so to the client all slices
            // belong to one picture that does not end.
            if (!sendPacket(fd, channel, 96, kSsrc, false, 0, slice))
                return false;
        }
        return true;
    case Media::AggregatedCrumbs:
    case Media::AggregatedCrumbsH265:
        return floodAggregates(fd, step);
    case Media::ClaimedSize: {
        if (nowMs() < m_nextPictureMs)
            return true;
        m_nextPictureMs += 40;
        // The first few dozen blocks of the picture: under 80 bytes in all.
        const QList<QByteArray> units =
            TinyH264::keyFrame(m_behaviour.claimedSize.width(), m_behaviour.claimedSize.height(), 44,
                               m_behaviour.shownSize);
        const uint32_t ts = uint32_t(*step * 3600);
        ++*step;
        // The units share one time stamp and the last has the marker, so each picture is complete
        // as far as RTP goes.
        for (int n = 0; n < units.size(); ++n) {
            if (!sendPacket(fd, channel, 96, kSsrc, n + 1 == units.size(), ts, units[n]))
                return false;
        }
        return true;
    }
    }
    return true;
}

// Aggregation packets as large as an interleaved packet carries, filled with the
// smallest NAL units there are: one byte for H.264 (a slice header cut to its first
// byte), two for H.265 (the NAL unit header alone). None of them begins a picture.
bool HostileRtspPeer::floodAggregates(int fd, qint64 *step)
{
    const bool h265 = m_behaviour.media == Media::AggregatedCrumbsH265;
    // Each unit is preceded by its 16-bit size: 1 and the byte 41, or 2 and the bytes 02 01. The
    // payload headers below are of type 24 (STAP-A) and 48 (AP).
    const QByteArray unit = h265 ? QByteArray::fromHex("00020201") : QByteArray::fromHex("000141");
    const QByteArray header = h265 ? QByteArray::fromHex("6001") : QByteArray::fromHex("18");
    // What the 16-bit length leaves after the RTP and payload headers: 65522 bytes for H.264, or
    // 21840 units of three bytes, and 65521 for H.265, or 16380 units of four.
    const int room = 65535 - 12 - header.size();
    QByteArray payload = header;
    payload.reserve(header.size() + room);
    for (int i = 0; i < room / unit.size(); ++i)
        payload += unit;
    for (int i = 0; i < kPacketsPerFloodStep; ++i, ++*step) {
        if (!sendPacket(fd, m_rtpChannel, 96, kSsrc, false, 0, payload))
            return false;
    }
    return true;
}

// Pictures of one slice each, as large as an interleaved packet carries.
bool HostileRtspPeer::floodLargePackets(int fd, qint64 bytes)
{
    // With the 12-byte RTP header this makes 65535, the largest length the interleaved header can
    // state.
    const QByteArray slice = QByteArray(1, char(0x41)) + QByteArray(65535 - 12 - 1, '\0');
    // Each packet counts 65539 bytes with its headers, so 128 MiB take 2048 packets. The loop
    // returns only when all are sent or the connection fails, and reads no requests meanwhile.
    for (qint64 sent = 0, step = 0; sent < bytes; sent += 4 + 12 + slice.size(), ++step) {
        if (!sendPacket(fd, m_rtpChannel, 96, kSsrc, true, uint32_t(step * 3600), slice))
            return false;
    }
    return true;
}
