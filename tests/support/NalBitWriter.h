#pragma once

#include <QByteArray>

#include <cstdint>

// The payload of a NAL unit written bit by bit, Exp-Golomb numbers and all, for fixtures
// that need what no encoder here makes.
class NalBitWriter
{
public:
    // The unit's header: one byte (H.264) or two (H.265).
    explicit NalBitWriter(uint8_t header) { m_bytes.append(char(header)); }
    NalBitWriter(uint8_t header, uint8_t second)
    {
        m_bytes.append(char(header));
        m_bytes.append(char(second));
    }

    void bits(uint32_t value, int count)
    {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void ue(uint32_t value)
    {
        const uint64_t v = uint64_t(value) + 1;
        int length = 0;
        while ((v >> length) > 1)
            ++length;
        bits(0, length);
        for (int i = length; i >= 0; --i)
            bit(uint32_t(v >> i) & 1);
    }
    void se(int32_t value) { ue(value > 0 ? uint32_t(2 * value - 1) : uint32_t(-2 * value)); }

    // The stop bit, the byte filled up, and the bytes that would read as a start code
    // escaped.
    QByteArray finish()
    {
        bit(1);
        while (m_count != 0)
            bit(0);
        QByteArray out;
        int zeros = 0;
        for (int i = 0; i < m_bytes.size(); ++i) {
            const auto byte = uint8_t(m_bytes[i]);
            if (i > 0 && zeros >= 2 && byte <= 3) {
                out.append(char(3));
                zeros = 0;
            }
            out.append(char(byte));
            zeros = byte == 0 ? zeros + 1 : 0;
        }
        return out;
    }

private:
    void bit(uint32_t b)
    {
        m_current = uint8_t(m_current << 1 | (b & 1));
        if (++m_count == 8) {
            m_bytes.append(char(m_current));
            m_current = 0;
            m_count = 0;
        }
    }

    QByteArray m_bytes;
    uint8_t m_current = 0;
    int m_count = 0;
};
