/*
 * Decodes little-endian fields and fixed-size records at absolute frame offsets, and converts
 * their coordinates. Reads fail instead of running past the frame, and the record readers chain
 * them, so a false result can leave the output partly filled. readList settles beforehand whether
 * a whole list fits; its callers then step through the records and scale each value against the
 * range stored beside it.
 */
#include "SmartData.h"

namespace velumark {

bool FrameReader::u32(std::uint64_t offset, std::uint32_t &out) const
{
    if (!contains(offset, 4))
        return false;
    const std::uint8_t *p = m_data + offset;
    // Assembling the bytes one by one keeps the result independent of the host's byte order and of
    // the offset's alignment.
    out = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    return true;
}

bool FrameReader::i32(std::uint64_t offset, std::int32_t &out) const
{
    std::uint32_t v = 0;
    if (!u32(offset, v))
        return false;
    out = std::int32_t(v);
    return true;
}

bool FrameReader::i16(std::uint64_t offset, std::int16_t &out) const
{
    if (!contains(offset, 2))
        return false;
    const std::uint8_t *p = m_data + offset;
    out = std::int16_t(std::uint16_t(p[0] | (p[1] << 8)));
    return true;
}

SmartList readList(const FrameReader &frame, std::uint32_t listOffset, std::int32_t count, std::uint32_t recordSize)
{
    SmartList list;
    std::uint32_t magic = 0;
    list.hasMagic = frame.u32(listOffset, magic) && magic == kSmartMagic;
    list.first = std::uint64_t(listOffset) + 4;
    list.count = count;
    // The sign test must come first: a negative count would turn into a huge unsigned one. The
    // 64-bit product of count and record size cannot overflow. A count of 0 is usable.
    list.usable = list.hasMagic && count >= 0
        && frame.contains(list.first, std::uint64_t(count) * recordSize);
    return list;
}

bool readPoint(const FrameReader &frame, std::uint64_t offset, SmartPoint &out)
{
    return frame.i32(offset, out.x) && frame.i32(offset + 4, out.xRange) && frame.i32(offset + 8, out.y)
        && frame.i32(offset + 12, out.yRange);
}

bool readArrowSet(const FrameReader &frame, std::uint64_t offset, SmartArrowSet &out)
{
    if (!frame.u32(offset, out.mask))
        return false;
    // The points follow the 4-byte mask, so ten of 16 bytes end at 164, which is kArrowSetSize.
    for (int i = 0; i < 10; ++i) {
        if (!readPoint(frame, offset + 4 + std::uint64_t(i) * kPointSize, out.points[i]))
            return false;
    }
    return true;
}

bool readTargetRect(const FrameReader &frame, std::uint64_t offset, SmartTargetRect &out)
{
    return frame.i32(offset, out.x) && frame.i32(offset + 4, out.xRange) && frame.i32(offset + 8, out.y)
        && frame.i32(offset + 12, out.yRange) && frame.i32(offset + 16, out.width)
        && frame.i32(offset + 20, out.widthRange) && frame.i32(offset + 24, out.height)
        && frame.i32(offset + 28, out.heightRange);
}

bool readCaptureRecord(const FrameReader &frame, std::uint64_t offset, SmartCaptureRecord &out)
{
    return frame.i16(offset, out.x) && frame.i16(offset + 2, out.xRange) && frame.i16(offset + 4, out.y)
        && frame.i16(offset + 6, out.yRange) && frame.i16(offset + 8, out.width)
        && frame.i16(offset + 10, out.widthRange) && frame.i16(offset + 12, out.height)
        && frame.i16(offset + 14, out.heightRange) && frame.i32(offset + 56, out.score);
}

std::uint16_t toReference(std::int32_t value, std::int32_t range, std::uint32_t span)
{
    // The product wraps in 32 bits; the division runs in 64 bits so that the one
    // quotient that does not fit (INT32_MIN / -1) truncates instead of trapping.
    const std::int32_t product = std::int32_t(std::uint32_t(value) * span);
    // For example, 250 of a range of 1000 with span 1920 gives 480000 / 1000 = 480.
    const std::int64_t quotient = std::int64_t(product) / std::int64_t(range);
    return std::uint16_t(std::uint64_t(quotient));
}

std::uint16_t referenceToArea(std::uint16_t reference, std::uint32_t area, std::uint32_t span)
{
    return std::uint16_t(std::uint32_t(reference) * area / span);
}

std::uint16_t scaleDirect(std::int32_t value, std::uint32_t area, std::int32_t range)
{
    // A negative value wraps to a large unsigned one before the division, so its result is not a
    // small negative number.
    return std::uint16_t(std::uint32_t(value) * area / std::uint32_t(range));
}

} // namespace velumark
