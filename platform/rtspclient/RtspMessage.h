#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <cstdint>
#include <vector>

using RtspHeaders = QList<QPair<QByteArray, QByteArray>>;

// One RTSP answer (or a request the server sends, which the client ignores).
struct RtspResponse
{
    int status = 0; // 0 for a request of the server
    RtspHeaders headers;
    QByteArray body;

    QByteArray header(const QByteArray &name) const; // case-insensitive; empty when absent
    int cseq() const;                                // -1 when absent
};

QByteArray buildRtspRequest(const QByteArray &method, const QByteArray &uri, int cseq, const RtspHeaders &headers,
                            const QByteArray &body = QByteArray());

// Cuts the bytes of an RTSP connection into interleaved packets ('$', channel, length,
// data) and messages, however the bytes arrive.
class RtspStreamParser
{
public:
    enum class Item { NeedMore, Packet, Message, Error };

    // Room for at least this many bytes to be read straight into; commit() what was.
    char *writeSpace(size_t size);
    void commit(size_t size);
    void clear();

    // The next whole item. A packet stays valid until the next call.
    Item next();
    int packetChannel() const { return m_channel; }
    const uint8_t *packetData() const { return m_packet; }
    size_t packetSize() const { return m_packetSize; }
    const RtspResponse &message() const { return m_message; }

private:
    Item parseMessage();

    std::vector<char> m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    int m_channel = 0;
    const uint8_t *m_packet = nullptr;
    size_t m_packetSize = 0;
    RtspResponse m_message;
};
