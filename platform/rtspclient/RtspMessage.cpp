/*
 * Builds request text and cuts received bytes into packets and messages. The reader asks
 * writeSpace() for room, fills it, commits the count and calls next() until it returns NeedMore.
 * An item is consumed only when it is whole, so one split over several reads is looked at again
 * from its first byte. Packet data points into the buffer and must be used before more room is
 * requested, whereas a message is copied out. An Error consumes nothing, so next() repeats it
 * until clear() is called.
 */
#include "RtspMessage.h"

#include <algorithm>
#include <cstring>

namespace {

// These two limits bound how much is buffered while waiting for a message to become whole.
constexpr size_t kMaxHead = 64 * 1024;
constexpr int kMaxBody = 1024 * 1024;

} // namespace

QByteArray RtspResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers) {
        // The first match wins when a header is repeated.
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return QByteArray();
}

int RtspResponse::cseq() const
{
    bool ok = false;
    // toInt() also returns 0 on failure, so ok is what tells "CSeq: 0" from a missing or malformed
    // one.
    const int value = header("CSeq").trimmed().toInt(&ok);
    return ok ? value : -1;
}

QByteArray buildRtspRequest(const QByteArray &method, const QByteArray &uri, int cseq, const RtspHeaders &headers,
                            const QByteArray &body)
{
    QByteArray request = method + ' ' + uri + " RTSP/1.0\r\nCSeq: " + QByteArray::number(cseq) + "\r\n";
    for (const auto &h : headers)
        request += h.first + ": " + h.second + "\r\n";
    if (!body.isEmpty())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    request += "\r\n" + body;
    return request;
}

char *RtspStreamParser::writeSpace(size_t size)
{
    // Unread bytes move to the front when there are none, which costs nothing, or when the
    // consumed part exceeds half the buffer. With 1000 bytes of buffer, begin 600 and end 700, 100
    // bytes are moved and 600 regained; with begin 400 nothing moves.
    if (m_begin > 0 && (m_begin == m_end || m_begin > m_buffer.size() / 2)) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
        m_end -= m_begin;
        m_begin = 0;
    }
    // Growing may relocate the storage, which invalidates the pointer of a packet handed out
    // earlier.
    if (m_buffer.size() < m_end + size)
        m_buffer.resize(m_end + size);
    return m_buffer.data() + m_end;
}

void RtspStreamParser::commit(size_t size)
{
    m_end += size;
}

void RtspStreamParser::clear()
{
    m_begin = m_end = 0;
}

RtspStreamParser::Item RtspStreamParser::next()
{
    if (m_begin == m_end)
        return Item::NeedMore;
    const auto *data = reinterpret_cast<const uint8_t *>(m_buffer.data() + m_begin);
    const size_t available = m_end - m_begin;
    if (data[0] == '$') {
        if (available < 4)
            return Item::NeedMore;
        // The length is big-endian: bytes 0x05 0x14 mean 1300, and the item takes 1304 bytes with
        // its four-byte prefix.
        const size_t size = size_t(data[2]) << 8 | data[3];
        if (available < 4 + size)
            return Item::NeedMore;
        m_channel = data[1];
        m_packet = data + 4;
        m_packetSize = size;
        m_begin += 4 + size;
        return Item::Packet;
    }
    return parseMessage();
}

RtspStreamParser::Item RtspStreamParser::parseMessage()
{
    const char *data = m_buffer.data() + m_begin;
    const size_t available = m_end - m_begin;
    // A message starts with a letter ("RTSP/1.0 200 OK" or a method); anything else is
    // a peer out of step.
    if (!((data[0] >= 'A' && data[0] <= 'Z') || (data[0] >= 'a' && data[0] <= 'z')))
        return Item::Error;
    // Wraps the buffer without copying. The extra four bytes let a head of exactly kMaxHead be
    // found with its blank line.
    const QByteArray view = QByteArray::fromRawData(data, int(std::min(available, kMaxHead + 4)));
    const int headEnd = view.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return available > kMaxHead ? Item::Error : Item::NeedMore;
    const QList<QByteArray> lines = QByteArray(data, headEnd).split('\n');
    for (const QByteArray &line : lines) {
        // A control character (but a tab) within a line would be carried into the
        // requests that echo a value (Session, Content-Base, the digest's nonce), where a
        // CR starts a header of the peer's choosing and others confuse what reads them;
        // no header may hold one, so such an answer is malformed.
        const int end = line.endsWith('\r') ? line.size() - 1 : line.size();
        for (int i = 0; i < end; ++i) {
            const uchar c = uchar(line[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return Item::Error;
        }
    }
    RtspResponse message;
    const QByteArray first = lines.value(0).trimmed();
    // Anything else is a request from the server, which keeps status 0.
    if (first.startsWith("RTSP/")) {
        message.status = first.split(' ').value(1).toInt();
        if (message.status <= 0)
            return Item::Error;
    }
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        // Only the first colon separates, so a URL as value stays intact; lines without a name are
        // skipped.
        if (colon > 0)
            message.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }
    bool ok = true;
    const QByteArray lengthText = message.header("Content-Length");
    const int length = lengthText.isEmpty() ? 0 : lengthText.trimmed().toInt(&ok);
    if (!ok || length < 0 || length > kMaxBody)
        return Item::Error;
    // A head of 100 bytes with a body of 20 needs 124. Until they are all there nothing is
    // consumed, and the head is parsed again on the next call.
    const size_t total = size_t(headEnd) + 4 + size_t(length);
    if (available < total)
        return Item::NeedMore;
    message.body = QByteArray(data + headEnd + 4, length);
    m_message = std::move(message);
    m_begin += total;
    return Item::Message;
}
