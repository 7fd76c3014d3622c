/*
 * Plays the server side of RTSP for one client at a time, sending H.264 pictures and sound as RTP
 * packets interleaved in the same TCP connection. start() cuts the clip into pictures and launches
 * the thread of run(), which accepts a connection and hands it to serve(). A pass of serve() reads
 * and answers requests, carries out the orders the public methods queued under m_mutex, then
 * counts itself, which is what settle() waits on. Pictures go from sendNextPictures() through
 * clockStamp() and packetsOf() or brokenPacketsOf() to sendPackets(), which gives the sequence
 * numbers, and on to sendAll(). A false from the sending methods or from handle() ends the
 * connection.
 */
#include "PacingRtspPeer.h"

#include "ReplayExtension.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace {

// Bytes of a NAL unit in one packet: larger units are cut into fragments, whose two header bytes
// come on top of this.
constexpr int kMaxPayload = 1200;
constexpr uint32_t kSsrc = 0x0a0b0c0d;
constexpr int kPayloadType = 96;
constexpr uint32_t kTicksPerPicture = 3600; // 25 pictures a second at 90 kHz

QByteArray headerOf(const QByteArray &request, const QByteArray &name)
{
    // Splitting at the line feed leaves a carriage return at the end of the line, which trimmed()
    // takes off the value. A header that is not there gives an empty array, so a missing
    // Content-Length reads as 0.
    for (const QByteArray &line : request.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}

// An SEI message of unregistered user data that carries the mark: a NAL unit the
// parsers hand on as part of the picture it arrives with.
QByteArray markNal(const QByteArray &mark)
{
    // Sixteen bytes of identifier, then the mark. The size goes into a single byte, so the body
    // has to stay below 255 bytes: the marks here are 20 characters long, which makes 36.
    const QByteArray body = QByteArray(16, char(0x33)) + mark;
    QByteArray nal;
    nal.append(char(0x06)).append(char(5)).append(char(body.size())).append(body).append(char(0x80));
    return nal;
}

} // namespace

const QByteArray PacingRtspPeer::kStaleMark = "PACING-STALE-PICTURE";
const QByteArray PacingRtspPeer::kMovedMark = "PACING-MOVED-PICTURE";

PacingRtspPeer::PacingRtspPeer(const Behaviour &behaviour) : m_behaviour(behaviour) {}

PacingRtspPeer::~PacingRtspPeer()
{
    // The flag comes before the join, since the loops of the thread end by it. The listening
    // socket is closed last because run() polls it until then.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
}

QList<int> PacingRtspPeer::reorderOf(const QString &clipPath)
{
    QFile file(clipPath + QStringLiteral(".packets"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<qint64> pts;
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty() || line.startsWith('#'))
            continue;
        bool ok = false;
        // The third field of a line is the time its picture is shown at, counted in pictures; the
        // lines stand in decode order. A single field that is no number voids the whole list.
        pts << line.split(',').value(2).trimmed().toLongLong(&ok);
        if (!ok)
            return {};
    }
    QList<int> reorder;
    // Times 0, 3, 1, 2 give 0, 2, -1, -1: the second picture is shown two places later than it is
    // sent, the last two one place earlier.
    for (int i = 0; i < pts.size(); ++i)
        reorder << int(pts[i] - pts.front() - i);
    return reorder;
}

bool PacingRtspPeer::start()
{
    QFile file(m_behaviour.clipPath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray data = file.readAll();
    QList<int> starts;
    for (int i = 0; i + 2 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            starts << i + 3;
            // Together with the loop's own step this moves past the three bytes of the start code.
            i += 2;
        }
    }
    for (int k = 0; k < starts.size(); ++k) {
        int end = k + 1 < starts.size() ? starts[k + 1] - 3 : data.size();
        // Zeros before the next start code belong to the stream, not to the unit: a four-byte
        // start code leaves one here. A NAL unit itself does not end in a zero byte.
        while (end > starts[k] && data[end - 1] == 0)
            --end;
        const QByteArray nal = data.mid(starts[k], end - starts[k]);
        if (nal.isEmpty())
            continue;
        // An access-unit delimiter (type 9) opens a new picture. Units ahead of the first
        // delimiter go into the first picture rather than being lost.
        if ((nal[0] & 0x1f) == 9 || m_pictures.isEmpty())
            m_pictures.append(QList<QByteArray>());
        m_pictures.last().append(nal);
    }
    if (m_pictures.size() < 2)
        return false;
    if (m_behaviour.presentationStamps) {
        m_reorder = m_behaviour.reorder.isEmpty() ? reorderOf(m_behaviour.clipPath) : m_behaviour.reorder;
        // The clip's own list is indexed by picture, so it needs one entry for each. A list given
        // by the test is used in turn and may have another length.
        if (m_behaviour.reorder.isEmpty() && m_reorder.size() != m_pictures.size())
            return false;
    }

    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listenFd < 0)
        return false;
    // The port stays 0, so the system picks a free one and getsockname() reads it back. Tests
    // running side by side do not collide over a fixed port.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(m_listenFd, 4) != 0
        || ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    // Started last: the pictures, the order and the port are set by now, so the thread can read
    // them without the lock. The socket already listens, so a client may connect as soon as
    // start() returns.
    m_thread = std::thread([this] { run(); });
    return true;
}

QByteArray PacingRtspPeer::url(const QByteArray &path) const
{
    // The port is known once start() has succeeded, and the path has to bring its own leading
    // slash.
    return "rtsp://127.0.0.1:" + QByteArray::number(m_port) + path;
}

int PacingRtspPeer::requests(const QByteArray &method) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    // The space keeps a method from matching a longer one that begins with the same letters.
    for (const QByteArray &r : m_requests)
        n += r.startsWith(method + ' ') ? 1 : 0;
    return n;
}

void PacingRtspPeer::sendPictures(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Orders are only queued here and carried out on the peer's thread. They are for the
    // connection being served: run() clears the queue when it accepts the next one.
    m_orders.push_back({Order::Pictures, count, {}});
}

void PacingRtspPeer::sendPicture(const QList<QByteArray> &units)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_orders.push_back({Order::Units, 1, units});
}

void PacingRtspPeer::sendSound(int blocks)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_orders.push_back({Order::Sound, blocks, {}});
}

void PacingRtspPeer::losePictures(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_orders.push_back({Order::Lost, count, {}});
}

void PacingRtspPeer::dropConnection()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_orders.push_back({Order::Drop, 0, {}});
}

void PacingRtspPeer::refuse(int count, Refusal how)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces what was left of an earlier call instead of adding to it.
    m_refusals = count;
    m_refusal = how;
}

bool PacingRtspPeer::settle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // The pass under way may have begun before the call: wait for the one after it.
    const quint64 until = m_passes + 2;
    // With 7 passes counted, the eighth may already have read its input, so the wait is for the
    // ninth. Idle rounds of run() count too, so this also returns when no client is connected;
    // false means the time ran out.
    return m_passed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_passes >= until; });
}

void PacingRtspPeer::passDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted under the lock, so that a waiter cannot check the old count and then fall asleep
    // past the wake-up.
    ++m_passes;
    m_passed.notify_all();
}

void PacingRtspPeer::run()
{
    while (!m_stop) {
        pollfd p{m_listenFd, POLLIN, 0};
        // The short timeout lets the loop notice m_stop and keeps the passes counting while nobody
        // connects.
        if (poll(&p, 1, 5) <= 0) {
            passDone();
            continue;
        }
        // Non-blocking, because serve() reads until nothing is left and must then get on to the
        // orders.
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        ++m_connections;
        bool closeAtOnce = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // This kind of refusal is used up here; the Unavailable kind is used up later, when
            // DESCRIBE is answered.
            closeAtOnce = m_refusals > 0 && m_refusal == Refusal::Closed;
            if (closeAtOnce)
                --m_refusals;
            // Orders for a connection that has gone do not carry over to the next one.
            m_orders.clear();
        }
        if (!closeAtOnce)
            serve(fd);
        ::close(fd);
        // serve() returns from the middle of a pass without counting it, so the end of a
        // connection is counted here.
        passDone();
    }
}

void PacingRtspPeer::serve(int fd)
{
    QByteArray in;
    // Each connection starts afresh, and seeding again repeats the same random stamps on a
    // reconnect. m_latestShown and m_firstStamp need no reset: clockStamp() sets both at the first
    // picture.
    m_seq = 0;
    m_nextPicture = 0;
    m_nextTs = 0;
    m_sentPictures = 0;
    m_randomStamps.seed(m_behaviour.randomStampSeed);
    m_soundChannel = -1;
    m_soundSeq = 0;
    m_soundTs = 0;
    m_rest.clear();
    while (!m_stop) {
        pollfd p{fd, POLLIN, 0};
        // The result is not needed: after 5 ms the pass goes on either way, so orders are carried
        // out even while the client is silent.
        poll(&p, 1, 5);
        for (;;) {
            char buffer[16384];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                return;
            if (n < 0)
                break;
            in.append(buffer, int(n));
        }
        for (;;) {
            // A binary frame from the client, such as an RTCP report, is skipped whole. The length
            // excludes the four bytes of its header: one of 28 takes 32 bytes off the buffer.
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
            // A request waits in the buffer until its body is complete. The body is then removed
            // with it but not recorded, so the next request starts at the front.
            if (in.size() < end + 4 + body)
                break;
            in.remove(0, end + 4 + body);
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                // Recorded ahead of the answer, so a client that holds the answer finds its
                // request already counted.
                m_requests.append(request);
            }
            if (!handle(fd, request))
                return;
        }
        std::deque<Order> orders;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Taken out in one go so that sending, which may wait for the client, runs without the
            // lock. Orders given meanwhile are carried out in the next pass.
            orders.swap(m_orders);
        }
        for (const Order &order : orders) {
            // The orders queued behind a drop are given up with the connection.
            if (order.kind == Order::Drop)
                return;
            const bool sent = order.kind == Order::Sound
                                  ? sendSoundBlocks(fd, order.count)
                                  : sendNextPictures(fd, order.count, QByteArray(), order.units, order.kind == Order::Lost);
            if (!sent)
                return;
        }
        // Counted after both the answers and the orders: settle() relies on this place.
        passDone();
    }
}

// Answers one request; false makes serve() close the connection. The common head is begun first,
// and the branches add their own headers and the blank line that ends it.
bool PacingRtspPeer::handle(int fd, const QByteArray &request)
{
    const QByteArray method = request.left(request.indexOf(' '));
    const QByteArray uri = request.split(' ').value(1);
    const QByteArray cseq = headerOf(request, "CSeq");
    QByteArray reply = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
    if (method == "DESCRIBE") {
        bool refused = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            refused = m_refusals > 0 && m_refusal == Refusal::Unavailable;
            if (refused)
                --m_refusals;
        }
        if (refused) {
            sendAll(fd, "RTSP/1.0 503 Service Unavailable\r\nCSeq: " + cseq + "\r\n\r\n");
            return false;
        }
        // The control names are relative to the Content-Base below. SETUP tells the sound track
        // from the video by the trackID=1 at the end of its address.
        QByteArray sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=pacing\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                         "a=rtpmap:96 H264/90000\r\na=fmtp:96 " + m_behaviour.videoFormat + "\r\na=control:trackID=0\r\n";
        if (m_behaviour.sound)
            sdp += "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:trackID=1\r\n";
        reply += "Content-Base: " + uri + "/\r\nContent-Type: application/sdp\r\nContent-Length: "
                 + QByteArray::number(sdp.size()) + "\r\n\r\n" + sdp;
        return sendAll(fd, reply);
    }
    if (method == "SETUP") {
        const QByteArray transport = headerOf(request, "Transport");
        const int at = transport.indexOf("interleaved=");
        // The first number of the pair is the RTP channel: "interleaved=2-3" gives 2. Without the
        // parameter it is 0.
        const int channel = at >= 0 ? transport.mid(at + 12).split('-').value(0).toInt() : 0;
        if (uri.endsWith("trackID=1")) {
            m_soundChannel = channel;
        } else {
            m_trackUrl = uri;
            m_rtpChannel = channel;
        }
        reply += "Transport: RTP/AVP/TCP;unicast;interleaved=" + QByteArray::number(channel) + '-'
                 + QByteArray::number(channel + 1) + "\r\nSession: " + m_behaviour.sessionHeader + "\r\n\r\n";
        return sendAll(fd, reply);
    }
    // Has to come before the plain PLAY below, which would match this request as well.
    if (method == "PLAY" && !headerOf(request, "Range").isEmpty()) {
        // The old position's packets were sent before the recorder moved: they arrive
        // first, numbered up to just before the first one of the new position.
        QList<QByteArray> stale;
        // The stale stamps run on from the old position without moving m_nextTs, which starts
        // again at 0 after the answer.
        for (int i = 0; i < m_behaviour.stalePictures; ++i)
            stale += packetsOf(i % m_pictures.size(), m_nextTs + uint32_t(i) * kTicksPerPicture, kStaleMark);
        if (!sendPackets(fd, stale))
            return false;
        reply += "Session: " + m_behaviour.sessionHeader + "\r\nRTP-Info: url=" + m_trackUrl
                 + ";seq=" + QByteArray::number(m_behaviour.movedSeq) + ";rtptime=0\r\n\r\n";
        if (!sendAll(fd, reply))
            return false;
        // The first packet after the answer has to carry the number the answer announced.
        m_seq = m_behaviour.movedSeq;
        m_nextPicture = 0;
        m_nextTs = 0;
        return sendNextPictures(fd, m_behaviour.movedPictures, kMovedMark);
    }
    if (method == "PLAY") {
        // The packets are built once just to be counted. Stale pictures are built with their mark,
        // since it takes a packet of its own in each.
        int packets = 0;
        for (int i = 0; i < m_behaviour.picturesBeforeMove; ++i)
            packets += packetsOf(i % m_pictures.size(), 0, QByteArray()).size();
        for (int i = 0; i < m_behaviour.stalePictures; ++i)
            packets += packetsOf(i % m_pictures.size(), 0, kStaleMark).size();
        // Wraps at 16 bits: with movedSeq 3 and 10 packets ahead of it the numbering starts at
        // 65529, runs over 65535 to 2, and the moved position begins at 3.
        m_seq = uint16_t(m_behaviour.movedSeq - packets);
        reply += "Session: " + m_behaviour.sessionHeader + "\r\nRTP-Info: url=" + m_trackUrl
                 + ";seq=" + QByteArray::number(m_seq) + ";rtptime=" + QByteArray::number(m_nextTs) + "\r\n\r\n";
        if (m_behaviour.picturesWithAnswer > 0 && m_sentPictures == 0) {
            // While this is set, sendPackets() numbers the packets and keeps them, so that they
            // can join the answer in one write.
            m_gathering = true;
            const bool made = sendNextPictures(fd, m_behaviour.picturesWithAnswer, QByteArray());
            const int whole = m_gathered.size();
            const bool cut = made && sendNextPictures(fd, 1, QByteArray());
            m_gathering = false;
            // Behind its delimiter, inside its slice.
            const int cutAt = whole + std::max(2, (int(m_gathered.size()) - whole) / 2);
            // With 4 packets in the whole pictures and 9 in the next one, the cut is at 4 + max(2,
            // 4) = 8: eight packets leave with the answer and five wait in m_rest.
            for (int i = 0; i < m_gathered.size(); ++i) {
                if (i < cutAt)
                    reply += m_gathered[i];
                else
                    m_rest += m_gathered[i];
            }
            m_gathered.clear();
            // A picture of fewer packets is not cut inside its slice: no such answer.
            if (!cut || m_rest.isEmpty())
                return false;
        }
        return sendAll(fd, reply);
    }
    if (method == "OPTIONS")
        reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n";
    // Methods without a branch of their own, such as PAUSE or GET_PARAMETER, get a bare 200.
    // TEARDOWN is answered too, and then the connection closes.
    reply += "\r\n";
    return sendAll(fd, reply) && method != "TEARDOWN";
}

QList<QByteArray> PacingRtspPeer::packetsOf(int picture, uint32_t ts, const QByteArray &mark,
                                            const QList<QByteArray> &units) const
{
    // Units given by the test stand in for the clip's picture.
    QList<QByteArray> nals = units.isEmpty() ? m_pictures[picture] : units;
    if (!mark.isEmpty()) {
        const int at = !nals.isEmpty() && (nals[0][0] & 0x1f) == 9 ? 1 : 0; // behind the delimiter
        nals.insert(at, markNal(mark));
    }
    QList<QByteArray> packets;
    // An NTP time has seconds in its upper 32 bits and the fraction in the lower. A ts of 45000 is
    // half a second at 90 kHz and adds 0x80000000.
    const QByteArray extension = m_behaviour.recordingNtpSeconds > 0
                                     ? replayExtension((m_behaviour.recordingNtpSeconds << 32)
                                                       + (quint64(ts) << 32) / 90000)
                                     : QByteArray();
    auto packet = [&](bool marker, const QByteArray &payload) {
        QByteArray p(4 + 12, '\0');
        // The length in the frame header leaves out that header's own four bytes: 1200 bytes of
        // payload without an extension give 1212, sent as 0x04 0xbc.
        const int size = 12 + extension.size() + payload.size();
        p[0] = '$';
        p[1] = char(m_rtpChannel);
        p[2] = char(size >> 8);
        p[3] = char(size & 0xff);
        // Version 2, with the extension bit added when the replay extension follows the fixed
        // header.
        p[4] = char(extension.isEmpty() ? 0x80 : 0x90);
        p[5] = char((marker ? 0x80 : 0) | kPayloadType);
        // p[6], p[7]: the sequence number, given when the packet is sent
        for (int i = 0; i < 4; ++i) {
            p[8 + i] = char(ts >> (24 - 8 * i));
            p[12 + i] = char(kSsrc >> (24 - 8 * i));
        }
        packets.append(p + extension + payload);
    };
    for (int n = 0; n < nals.size(); ++n) {
        const QByteArray &nal = nals[n];
        // The marker bit belongs on the last packet of a picture, so it takes the last unit and,
        // if that is cut up, its last fragment.
        const bool lastNal = n + 1 == nals.size();
        if (nal.size() <= kMaxPayload) {
            packet(lastNal, nal);
            continue;
        }
        // Keeps the upper three bits of the unit's header and replaces its type: 0x65 becomes
        // 0x7c.
        const char indicator = char((nal[0] & 0xe0) | 28); // FU-A
        // Starts at 1 because the unit's header byte is not sent: its bits are in the two fragment
        // bytes. A unit of 3000 bytes goes out in pieces of 1200, 1200 and 599, with second bytes
        // 0x85, 0x05 and 0x45 for an IDR slice.
        for (int at = 1; at < nal.size(); at += kMaxPayload) {
            const bool first = at == 1;
            const bool last = at + kMaxPayload >= nal.size();
            QByteArray fragment;
            fragment.append(indicator).append(char((first ? 0x80 : 0) | (last ? 0x40 : 0) | (nal[0] & 0x1f)));
            fragment.append(nal.mid(at, kMaxPayload));
            packet(lastNal && last, fragment);
        }
    }
    return packets;
}

bool PacingRtspPeer::sendPackets(int fd, const QList<QByteArray> &packets, bool swapLastTwo)
{
    QList<QByteArray> numbered;
    for (QByteArray p : packets) {
        // Numbers are given here rather than in packetsOf(), so packets can be built, or merely
        // counted, without spending any.
        const uint16_t seq = m_seq++;
        if (p.isEmpty())
            continue; // lost on the way: its number is spent all the same
        p[6] = char(seq >> 8);
        p[7] = char(seq & 0xff);
        numbered.append(p);
    }
    // Swapped after numbering, so the client sees them out of order: 10, 11, 12 arrive as 10, 12,
    // 11.
    if (swapLastTwo && numbered.size() >= 2)
        numbered.swapItemsAt(numbered.size() - 2, numbered.size() - 1);
    if (m_gathering) {
        m_gathered += numbered;
        return true;
    }
    for (const QByteArray &p : qAsConst(numbered)) {
        if (!sendAll(fd, p))
            return false;
    }
    return true;
}

QList<QByteArray> PacingRtspPeer::brokenPacketsOf(int picture, uint32_t ts, bool *swapLastTwo) const
{
    using Breakage = Behaviour::Breakage;
    *swapLastTwo = m_behaviour.breakage == Breakage::PacketsSwapped;
    if (m_behaviour.breakage == Breakage::SetsFlood) {
        QList<QByteArray> sets;
        for (const QByteArray &unit : m_pictures[0]) {
            // The parameter sets, SPS (7) and PPS (8), are taken from the first picture.
            if ((unit[0] & 0x1f) == 7 || (unit[0] & 0x1f) == 8)
                sets.append(unit);
        }
        QList<QByteArray> units;
        // Without any parameter sets nothing is added, which also keeps the remainder below from
        // dividing by zero.
        for (int i = 0; !sets.isEmpty() && i < 100; ++i)
            units.append(sets[i % sets.size()]);
        return packetsOf(picture, ts, QByteArray(), units + m_pictures[picture]);
    }
    QList<QByteArray> packets = packetsOf(picture, ts, QByteArray());
    if (m_behaviour.breakage == Breakage::KeyFramesHoled) {
        // The fragments of an IDR slice that neither begin nor end it (FU-A of type 5).
        QList<int> middle;
        for (int i = 0; i < packets.size(); ++i) {
            const QByteArray &p = packets[i];
            // Bytes 16 and 17 are the two fragment bytes when no extension follows the RTP header.
            // The upper two bits of the second mark the start and the end of a unit.
            if (p.size() > 18 && (p[16] & 0x1f) == 28 && (p[17] & 0x1f) == 5 && (p[17] & 0xc0) == 0)
                middle.append(i);
        }
        // Emptied rather than removed, so that sendPackets() still spends its number and the
        // client sees a gap. Pictures without such a fragment go out whole.
        if (!middle.isEmpty())
            packets[middle[middle.size() / 2]].clear();
    }
    return packets;
}

bool PacingRtspPeer::sendNextPictures(int fd, int count, const QByteArray &mark, const QList<QByteArray> &units,
                                      bool lost)
{
    // The rest of the picture cut at the first PLAY goes first. Its packets have their numbers
    // already, so they bypass sendPackets(), which would number them again.
    if (!m_gathering && !m_rest.isEmpty()) {
        const QList<QByteArray> rest = std::exchange(m_rest, {});
        for (const QByteArray &p : rest) {
            if (!sendAll(fd, p))
                return false;
        }
    }
    for (int i = 0; i < count; ++i) {
        const uint32_t step = m_behaviour.ticksPerPicture ? m_behaviour.ticksPerPicture : kTicksPerPicture;
        const int inTurn = m_behaviour.reorder.isEmpty() ? m_nextPicture : m_sentPictures % m_reorder.size();
        // A picture sent at 7200 that is shown one place earlier gets 7200 - 3600 = 3600. The
        // negative product works out because unsigned arithmetic wraps.
        const uint32_t shown = m_reorder.isEmpty() ? m_nextTs : m_nextTs + uint32_t(m_reorder[inTurn]) * step;
        // Marked pictures and the test's own units are left whole.
        const bool broken = m_behaviour.breakage != Behaviour::Breakage::None && units.isEmpty() && mark.isEmpty()
                            && m_sentPictures >= m_behaviour.brokenFrom;
        bool swapLastTwo = false;
        // clockStamp() must run once for a picture and before m_sentPictures is raised: it draws
        // the random stamp and remembers the latest time shown.
        const QList<QByteArray> packets = broken ? brokenPacketsOf(m_nextPicture, clockStamp(shown), &swapLastTwo)
                                                 : packetsOf(m_nextPicture, clockStamp(shown), mark, units);
        // Moves on for the test's own units and for lost pictures too, so they take up a place in
        // the clip.
        m_nextPicture = (m_nextPicture + 1) % m_pictures.size();
        m_nextTs += m_behaviour.ticksPerPicture ? m_behaviour.ticksPerPicture : kTicksPerPicture;
        if (m_sentPictures > 0 && !m_behaviour.spentBefore.isEmpty())
            m_seq = uint16_t(m_seq + m_behaviour.spentBefore[(m_sentPictures - 1) % m_behaviour.spentBefore.size()]);
        // The equality makes this happen once on a connection. The picture just built has its
        // stamp already, so the next one is the first to go back.
        if (++m_sentPictures == m_behaviour.stepBackAfter)
            m_nextTs -= m_behaviour.stepBackTicks;
        // Lost pictures leave a gap as long as the packets they would have had.
        if (lost)
            m_seq = uint16_t(m_seq + packets.size());
        else if (!sendPackets(fd, packets, swapLastTwo))
            return false;
    }
    return true;
}

uint32_t PacingRtspPeer::clockStamp(uint32_t shown)
{
    const int picture = m_sentPictures;
    const bool first = picture == 0;
    // Shown before a picture sent ahead of it: a B-picture.
    const bool early = !first && int32_t(shown - m_latestShown) < 0;
    // A picture shown early leaves the mark alone, so later ones are still compared with the
    // furthest time reached. The signed difference above keeps that right when the stamps wrap.
    if (first || !early)
        m_latestShown = shown;
    // The random stamp replaces the regular one, while the shifts below add up on either. A
    // millisecond is 90 ticks: 20 ms turns 3600 into 5400, and negative shifts wrap to the right
    // value.
    uint32_t stamp = shown;
    if (m_behaviour.randomStampSeed != 0)
        stamp = uint32_t(m_randomStamps());
    if (!m_behaviour.shiftsMs.isEmpty())
        stamp += uint32_t(m_behaviour.shiftsMs[picture % m_behaviour.shiftsMs.size()] * 90);
    if (picture == m_behaviour.strayPicture)
        stamp += uint32_t(m_behaviour.strayMs * 90);
    if (early)
        stamp += uint32_t(m_behaviour.bPicturesMs * 90);
    // Taken after the shifts, so stampsAlike repeats the stamp the first picture really carried.
    if (first)
        m_firstStamp = stamp;
    return m_behaviour.stampsAlike ? m_firstStamp : stamp;
}

bool PacingRtspPeer::sendSoundBlocks(int fd, int count)
{
    // Without a sound track set up there is no channel to send on. The order is passed over and
    // the connection stays open.
    if (m_soundChannel < 0)
        return true;
    for (int i = 0; i < count; ++i) {
        constexpr int kBlock = 320; // 40 ms at 8 kHz
        // In PCMU 0xff is silence. A sample takes one byte, so the stamp moves on by the size of
        // the block.
        QByteArray p(4 + 12 + kBlock, char(0xff));
        p[0] = '$';
        p[1] = char(m_soundChannel);
        p[2] = char((12 + kBlock) >> 8);
        p[3] = char((12 + kBlock) & 0xff);
        p[4] = char(0x80);
        p[5] = char(0x80); // the marker, payload type 0 (PCMU)
        // On the shared counter sound takes numbers between the video's packets, so the video's
        // own numbering shows gaps.
        const uint16_t seq = m_behaviour.soundSharesNumbers ? m_seq++ : m_soundSeq++;
        p[6] = char(seq >> 8);
        p[7] = char(seq & 0xff);
        for (int k = 0; k < 4; ++k) {
            p[8 + k] = char(m_soundTs >> (24 - 8 * k));
            p[12 + k] = char((kSsrc + 1) >> (24 - 8 * k));
        }
        m_soundTs += kBlock;
        if (!sendAll(fd, p))
            return false;
    }
    return true;
}

bool PacingRtspPeer::sendAll(int fd, const QByteArray &data)
{
    int done = 0;
    // The socket is non-blocking and may take just a part of the data, so the loop goes on from
    // what has been sent.
    while (done < data.size()) {
        if (m_stop)
            return false;
        const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
        if (n > 0) {
            done += int(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Waits for room in bouts of 50 ms and looks at m_stop in between, so a client that stops
        // reading does not hold up the destructor.
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, 50);
    }
    return true;
}
