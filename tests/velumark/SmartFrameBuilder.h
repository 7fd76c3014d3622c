#pragma once

// Builds smart-detection frames (rules and results) byte by byte for the tests: the
// 36-byte frame header, then blocks whose lists sit right after their fixed fields.

#include <QByteArray>
#include <QVector>

#include <cstdint>

namespace vmktest {

constexpr std::uint32_t kMagic = 0x13149528u;

struct Pt
{
    std::int32_t x = 0, xRange = 1920, y = 0, yRange = 1080;
};

struct TargetRect
{
    std::int32_t x = 0, xRange = 1920, y = 0, yRange = 1080;
    std::int32_t width = 0, widthRange = 1920, height = 0, heightRange = 1080;
};

struct Capture
{
    std::int16_t x = 0, xRange = 1000, y = 0, yRange = 1000;
    std::int16_t width = 0, widthRange = 1000, height = 0, heightRange = 1000;
    std::int32_t score = 500;
};

struct Counter
{
    std::int32_t showTotal = 1, showFlow = 1;
    std::int32_t firstTotal = 0, firstFlow = 0, secondTotal = 0, secondFlow = 0;
    std::int32_t alarm = 0;
    std::int32_t x = 0, xRange = 100, y = 0, yRange = 100;
};

class SmartFrameBuilder
{
public:
    explicit SmartFrameBuilder(std::uint32_t frameType);
    static SmartFrameBuilder rules() { return SmartFrameBuilder(27); }
    static SmartFrameBuilder results() { return SmartFrameBuilder(28); }

    SmartFrameBuilder &timeStamp(std::uint32_t pts) { m_pts = pts; return *this; }
    SmartFrameBuilder &wallTime(std::uint32_t seconds, std::uint32_t micros) { m_sec = seconds; m_usec = micros; return *this; }
    // Overrides the block count written into the header (default: blocks added).
    SmartFrameBuilder &blockCount(std::uint32_t count) { m_blockCount = count; m_countSet = true; return *this; }

    // Rule block of type 1 to 4 (7 and 18 carry an empty payload). arrows holds up to
    // ten points; pointCount >= 0 writes that count (as a 32-bit word) instead.
    SmartFrameBuilder &rule(int type, int status, int ruleId, std::uint32_t mask, const QVector<Pt> &arrows,
                            const QVector<Pt> &points, bool listMagic = true, std::int64_t pointCount = -1);
    SmartFrameBuilder &counter(int status, int ruleId, const Counter &c);
    SmartFrameBuilder &targets(int type, int status, int ruleId, const QVector<TargetRect> &rects,
                               bool listMagic = true, std::int64_t countOverride = -1);
    // Type 7 (with an optional picture) or 18 capture block.
    SmartFrameBuilder &captures(int type, int status, int ruleId, const QVector<Capture> &records,
                                const QByteArray &picture = QByteArray(), bool listMagic = true);
    // A block with a raw payload; magic may be wrong on purpose.
    SmartFrameBuilder &raw(std::uint32_t magic, int status, int ruleId, int type, const QByteArray &payload,
                           std::int32_t payloadLengthOverride = -1);

    QByteArray build() const;
    // Frame offset the next block would start at.
    int nextBlockOffset() const { return 36 + m_body.size(); }

private:
    void block(int status, int ruleId, int type, const QByteArray &payload);

    std::uint32_t m_type;
    std::uint32_t m_pts = 0, m_sec = 0, m_usec = 0;
    std::uint32_t m_blockCount = 0;
    bool m_countSet = false;
    std::uint32_t m_blocks = 0;
    QByteArray m_body;
};

void putU32(QByteArray &b, int offset, std::uint32_t v);
void putI16(QByteArray &b, int offset, std::int16_t v);

} // namespace vmktest
