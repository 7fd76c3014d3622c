#include "TinyH264.h"

#include <cstdint>

namespace {

class BitWriter
{
public:
    explicit BitWriter(uint8_t nalHeader) { m_bytes.append(char(nalHeader)); }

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

int macroblocks(int pixels)
{
    return (pixels + 15) / 16;
}

// Four bits of frame number; the pictures are all kept for reference, so each one's
// number is the one before's plus one.
constexpr int kFrameNumBits = 4;

} // namespace

QByteArray TinyH264::sps(int width, int height)
{
    BitWriter w(0x67);
    w.bits(66, 8);   // baseline
    w.bits(0xc0, 8); // constrained
    w.bits(52, 8);   // level 5.2
    w.ue(0);         // id
    w.ue(kFrameNumBits - 4);
    w.ue(2); // picture order follows the decoding order
    w.ue(1); // one reference picture
    w.bits(0, 1);
    w.ue(uint32_t(macroblocks(width) - 1));
    w.ue(uint32_t(macroblocks(height) - 1));
    w.bits(1, 1); // frames only
    w.bits(1, 1); // direct 8x8 inference
    const int cropRight = (macroblocks(width) * 16 - width) / 2;
    const int cropBottom = (macroblocks(height) * 16 - height) / 2;
    w.bits(cropRight || cropBottom ? 1 : 0, 1);
    if (cropRight || cropBottom) {
        w.ue(0);
        w.ue(uint32_t(cropRight));
        w.ue(0);
        w.ue(uint32_t(cropBottom));
    }
    w.bits(0, 1); // no VUI
    return w.finish();
}

QByteArray TinyH264::pps()
{
    BitWriter w(0x68);
    w.ue(0); // id
    w.ue(0); // its SPS
    w.bits(0, 1); // CAVLC
    w.bits(0, 1);
    w.ue(0); // one slice group
    w.ue(0);
    w.ue(0);
    w.bits(0, 1);
    w.bits(0, 2);
    w.se(0);
    w.se(0);
    w.se(0);
    w.bits(1, 1); // deblocking control present
    w.bits(0, 1);
    w.bits(0, 1);
    return w.finish();
}

QByteArray TinyH264::keySlice(int width, int height, int count)
{
    const int all = macroblocks(width) * macroblocks(height);
    BitWriter w(0x65);
    w.ue(0); // first block
    w.ue(7); // I, every slice of the picture
    w.ue(0); // PPS
    w.bits(0, kFrameNumBits);
    w.ue(0); // IDR picture id
    w.bits(0, 1);
    w.bits(0, 1);
    w.se(0); // QP delta
    w.ue(1); // no deblocking
    for (int i = 0; i < (count < 0 || count > all ? all : count); ++i) {
        w.ue(3);      // intra 16x16, DC prediction, no coefficients
        w.ue(0);      // chroma DC prediction
        w.se(0);      // QP delta
        w.bits(1, 1); // the luma DC block: no coefficients
    }
    return w.finish();
}

QByteArray TinyH264::repeatSlice(int width, int height, int number)
{
    BitWriter w(0x41);
    w.ue(0); // first block
    w.ue(5); // P, every slice of the picture
    w.ue(0); // PPS
    w.bits(uint32_t(number) % (1u << kFrameNumBits), kFrameNumBits);
    w.bits(0, 1); // reference count as in the PPS
    w.bits(0, 1); // reference list as it is
    w.bits(0, 1); // reference marking by the sliding window
    w.se(0);
    w.ue(1);
    w.ue(uint32_t(macroblocks(width) * macroblocks(height))); // every block skipped
    return w.finish();
}

QList<QByteArray> TinyH264::keyFrame(int width, int height, int count)
{
    return {sps(width, height), pps(), keySlice(width, height, count)};
}

QByteArray TinyH264::annexB(const QList<QByteArray> &units)
{
    QByteArray out;
    for (const QByteArray &unit : units)
        out += QByteArray("\x00\x00\x00\x01", 4) + unit;
    return out;
}
