#pragma once

// Reading of smart-detection frames (rules and results). Everything here is plain
// C++ without Qt so that it can be fuzzed on its own. The frames come from the
// network: every read is checked against the frame's length.

#include "R6FrameHeader.h"

#include <cstddef>
#include <cstdint>

namespace velumark {

constexpr std::uint32_t kSmartMagic = 0x13149528u;
constexpr std::uint64_t kFrameHeaderSize = sizeof(R6FrameHeader);
constexpr std::uint64_t kBlockHeaderSize = 20;
constexpr std::uint32_t kFrameTypeRules = 27;
constexpr std::uint32_t kFrameTypeResults = 28;

// The reference space that rule points and target rectangles pass through.
constexpr std::uint32_t kReferenceWidth = 1920;
constexpr std::uint32_t kReferenceHeight = 1080;

// Bounds-checked little-endian reads over one frame; offsets are frame offsets.
class FrameReader
{
public:
    FrameReader(const std::uint8_t *data, std::size_t size) : m_data(data), m_size(data ? size : 0) {}

    std::uint64_t size() const { return m_size; }
    const std::uint8_t *data() const { return m_data; }
    bool contains(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= m_size && length <= m_size - offset;
    }
    bool u32(std::uint64_t offset, std::uint32_t &out) const;
    bool i32(std::uint64_t offset, std::int32_t &out) const;
    bool i16(std::uint64_t offset, std::int16_t &out) const;

    // Header fields; 0 when the frame is shorter than its header.
    std::uint32_t frameType() const { return headerWord(offsetof(R6FrameHeader, uiFrameType)); }
    std::uint32_t seconds() const { return headerWord(offsetof(R6FrameHeader, uiTimeSec)); }
    std::uint32_t microseconds() const { return headerWord(offsetof(R6FrameHeader, uiTimeUsec)); }
    // Smart frames carry their block count where video frames carry width and height.
    std::uint32_t blockCount() const { return headerWord(offsetof(R6FrameHeader, usWidth)); }
    std::uint32_t timeStamp() const { return headerWord(offsetof(R6FrameHeader, uiPts)); }

private:
    std::uint32_t headerWord(std::uint64_t offset) const
    {
        std::uint32_t v = 0;
        return u32(offset, v) ? v : 0;
    }

    const std::uint8_t *m_data;
    std::uint64_t m_size;
};

struct SmartDataBlock
{
    std::uint64_t offset = 0; // frame offset of the block header
    std::int32_t status = 0;
    std::int32_t ruleId = 0;
    std::uint32_t payloadLength = 0;
    std::int32_t type = 0;
};

enum class WalkResult {
    Complete,     // every block the header announced was visited
    BadBlock,     // stopped at a block without the magic or one that does not fit
    EndedByVisitor,
};

enum class Visit { Continue, End };

// Visits the blocks of a frame in order. The walk stops at a block without the
// magic, at a block that does not fit into the frame, and when the position would
// not move forward.
template <typename Visitor>
WalkResult walkBlocks(const FrameReader &frame, Visitor &&visit)
{
    const std::uint32_t count = frame.blockCount();
    std::uint64_t position = kFrameHeaderSize;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t magic = 0;
        SmartDataBlock block;
        block.offset = position;
        if (!frame.u32(position, magic) || magic != kSmartMagic)
            return WalkResult::BadBlock;
        if (!frame.i32(position + 4, block.status) || !frame.i32(position + 8, block.ruleId)
            || !frame.u32(position + 12, block.payloadLength) || !frame.i32(position + 16, block.type))
            return WalkResult::BadBlock;
        const std::uint64_t next = position + kBlockHeaderSize + block.payloadLength;
        if (next <= position || !frame.contains(position, next - position))
            return WalkResult::BadBlock;
        if (visit(block) == Visit::End)
            return WalkResult::EndedByVisitor;
        position = next;
    }
    return WalkResult::Complete;
}

// A list of records at a frame offset: the magic, then the records.
struct SmartList
{
    bool hasMagic = false;
    // The magic is there, the count is not negative and every record lies in the frame.
    bool usable = false;
    std::uint64_t first = 0; // frame offset of the first record
    std::int32_t count = 0;
};

SmartList readList(const FrameReader &frame, std::uint32_t listOffset, std::int32_t count, std::uint32_t recordSize);

constexpr std::uint32_t kPointSize = 16;
constexpr std::uint32_t kArrowSetSize = 164;
constexpr std::uint32_t kTargetRectSize = 32;
constexpr std::uint32_t kCaptureRecordSize = 64;

struct SmartPoint
{
    std::int32_t x = 0, xRange = 0, y = 0, yRange = 0;
};

// A rule's arrow: the shaft from point 0 to point 1, heads from point 0 to points 2-5
// and from point 1 to points 6-9; a point takes part only when its mask bit is set.
struct SmartArrowSet
{
    std::uint32_t mask = 0;
    SmartPoint points[10];
};

struct SmartTargetRect
{
    std::int32_t x = 0, xRange = 0, y = 0, yRange = 0;
    std::int32_t width = 0, widthRange = 0, height = 0, heightRange = 0;
};

struct SmartCaptureRecord
{
    std::int16_t x = 0, xRange = 0, y = 0, yRange = 0;
    std::int16_t width = 0, widthRange = 0, height = 0, heightRange = 0;
    std::int32_t score = 0;
};

bool readPoint(const FrameReader &frame, std::uint64_t offset, SmartPoint &out);
bool readArrowSet(const FrameReader &frame, std::uint64_t offset, SmartArrowSet &out);
bool readTargetRect(const FrameReader &frame, std::uint64_t offset, SmartTargetRect &out);
bool readCaptureRecord(const FrameReader &frame, std::uint64_t offset, SmartCaptureRecord &out);

// Coordinate conversion with 32-bit products, as the devices compute them.
// value × span / range, signed, truncated to 16 bits (range must not be 0).
std::uint16_t toReference(std::int32_t value, std::int32_t range, std::uint32_t span);
// reference × area / span, unsigned, truncated to 16 bits.
std::uint16_t referenceToArea(std::uint16_t reference, std::uint32_t area, std::uint32_t span);
// value × area / range with value and range widened with sign, unsigned division,
// truncated to 16 bits (range must be above 0).
std::uint16_t scaleDirect(std::int32_t value, std::uint32_t area, std::int32_t range);

inline std::uint32_t packPoint(std::uint16_t x, std::uint16_t y)
{
    return std::uint32_t(x) | (std::uint32_t(y) << 16);
}

} // namespace velumark
