/*
 * Assembles smart-detection frames in memory for the tests. A typed block such as a counter or a
 * target list is encoded in a scratch array measured from the block's start; its first 20 bytes
 * are then cut off and the rest is appended behind a freshly written block header. List and
 * picture offsets count from the start of the frame, so they are taken from the body's size before
 * the block is added, and the order of the calls decides them. build() finally puts the frame
 * header in front of the body.
 */
#include "SmartFrameBuilder.h"

namespace vmktest {

// Writes the lowest byte first: 0x13149528 becomes 28 95 14 13. The array grows when the word does
// not fit, so writing at its end appends.
void putU32(QByteArray &b, int offset, std::uint32_t v)
{
    if (b.size() < offset + 4)
        b.resize(offset + 4);
    for (int i = 0; i < 4; ++i)
        b[offset + i] = char((v >> (8 * i)) & 0xFF);
}

void putI16(QByteArray &b, int offset, std::int16_t v)
{
    if (b.size() < offset + 2)
        b.resize(offset + 2);
    // Going through the unsigned type keeps the sign out of the shift: -2 is stored as FE FF.
    b[offset] = char(std::uint16_t(v) & 0xFF);
    b[offset + 1] = char(std::uint16_t(v) >> 8);
}

namespace {

void putPoint(QByteArray &b, int offset, const Pt &p)
{
    putU32(b, offset, std::uint32_t(p.x));
    putU32(b, offset + 4, std::uint32_t(p.xRange));
    putU32(b, offset + 8, std::uint32_t(p.y));
    putU32(b, offset + 12, std::uint32_t(p.yRange));
}

// Payload layout (offsets relative to the block start) of the rule types.
struct RuleLayout { int arrowSet, count, list, fixedEnd; };
// The arrow set is a 4-byte mask and ten points of 16 bytes, 164 in all, so the count follows at
// 108 + 164 = 272, 60 + 164 = 224 or 36 + 164 = 200.
RuleLayout ruleLayout(int type)
{
    switch (type) {
    case 1: return {108, 272, 276, 280};
    case 2: return {60, 224, 228, 232};
    default: return {36, 200, 204, 208};
    }
}

} // namespace

SmartFrameBuilder::SmartFrameBuilder(std::uint32_t frameType) : m_type(frameType) {}

void SmartFrameBuilder::block(int status, int ruleId, int type, const QByteArray &payload)
{
    raw(kMagic, status, ruleId, type, payload);
}

// A length override of 0 or more changes only the length field; the payload is still appended
// whole, so the two can disagree.
SmartFrameBuilder &SmartFrameBuilder::raw(std::uint32_t magic, int status, int ruleId, int type,
                                          const QByteArray &payload, std::int32_t payloadLengthOverride)
{
    QByteArray header(20, '\0');
    putU32(header, 0, magic);
    putU32(header, 4, std::uint32_t(status));
    putU32(header, 8, std::uint32_t(ruleId));
    putU32(header, 12, std::uint32_t(payloadLengthOverride >= 0 ? payloadLengthOverride : payload.size()));
    putU32(header, 16, std::uint32_t(type));
    m_body += header;
    m_body += payload;
    ++m_blocks;
    return *this;
}

SmartFrameBuilder &SmartFrameBuilder::rule(int type, int status, int ruleId, std::uint32_t mask,
                                           const QVector<Pt> &arrows, const QVector<Pt> &points, bool listMagic,
                                           std::int64_t pointCount)
{
    if (type == 7 || type == 18) {
        block(status, ruleId, type, QByteArray(16, '\0'));
        return *this;
    }
    const int blockOffset = nextBlockOffset();
    const RuleLayout l = ruleLayout(type);
    QByteArray b(l.fixedEnd, '\0'); // block-relative, the 20 header bytes included
    putU32(b, l.arrowSet, mask);
    for (int i = 0; i < arrows.size() && i < 10; ++i)
        putPoint(b, l.arrowSet + 4 + 16 * i, arrows[i]);
    // The 64-bit parameter lets 0x80000000 pass as an override, which a reader of signed words
    // sees as negative; -1 selects the real size.
    putU32(b, l.count, std::uint32_t(pointCount >= 0 ? pointCount : points.size()));
    // For a type 1 block that comes first this is 36 + 280 = 316.
    putU32(b, l.list, std::uint32_t(blockOffset + l.fixedEnd));
    putU32(b, l.fixedEnd, listMagic ? kMagic : 0xDEADBEEFu);
    for (int i = 0; i < points.size(); ++i)
        putPoint(b, l.fixedEnd + 4 + 16 * i, points[i]);
    block(status, ruleId, type, b.mid(20));
    return *this;
}

SmartFrameBuilder &SmartFrameBuilder::counter(int status, int ruleId, const Counter &c)
{
    QByteArray b(72, '\0');
    putU32(b, 28, std::uint32_t(c.showTotal));
    putU32(b, 32, std::uint32_t(c.showFlow));
    putU32(b, 36, std::uint32_t(c.firstTotal));
    putU32(b, 40, std::uint32_t(c.firstFlow));
    putU32(b, 44, std::uint32_t(c.secondTotal));
    putU32(b, 48, std::uint32_t(c.secondFlow));
    putU32(b, 52, std::uint32_t(c.alarm));
    putU32(b, 56, std::uint32_t(c.x));
    putU32(b, 60, std::uint32_t(c.xRange));
    putU32(b, 64, std::uint32_t(c.y));
    putU32(b, 68, std::uint32_t(c.yRange));
    block(status, ruleId, 1, b.mid(20));
    return *this;
}

SmartFrameBuilder &SmartFrameBuilder::targets(int type, int status, int ruleId, const QVector<TargetRect> &rects,
                                              bool listMagic, std::int64_t countOverride)
{
    const int blockOffset = nextBlockOffset();
    // The list starts 8 bytes after the count field: at 32 for type 2, at 36 for the others.
    const int countAt = type == 2 ? 24 : 28;
    const int fixedEnd = countAt + 8;
    QByteArray b(fixedEnd, '\0');
    putU32(b, countAt, std::uint32_t(countOverride >= 0 ? countOverride : rects.size()));
    putU32(b, countAt + 4, std::uint32_t(blockOffset + fixedEnd));
    putU32(b, fixedEnd, listMagic ? kMagic : 0);
    for (int i = 0; i < rects.size(); ++i) {
        const TargetRect &r = rects[i];
        const int o = fixedEnd + 4 + 32 * i;
        const std::int32_t v[8] = {r.x, r.xRange, r.y, r.yRange, r.width, r.widthRange, r.height, r.heightRange};
        for (int k = 0; k < 8; ++k)
            putU32(b, o + 4 * k, std::uint32_t(v[k]));
    }
    block(status, ruleId, type, b.mid(20));
    return *this;
}

SmartFrameBuilder &SmartFrameBuilder::captures(int type, int status, int ruleId, const QVector<Capture> &records,
                                               const QByteArray &picture, bool listMagic)
{
    const int blockOffset = nextBlockOffset();
    const int fixedEnd = type == 7 ? 40 : 28;
    QByteArray b(fixedEnd, '\0');
    const int listAt = fixedEnd;
    // One record makes 4 + 64 = 68 bytes, the leading magic included.
    const int listSize = 4 + 64 * records.size();
    putU32(b, 20, std::uint32_t(records.size()));
    putU32(b, 24, std::uint32_t(blockOffset + listAt));
    putU32(b, listAt, listMagic ? kMagic : 0);
    for (int i = 0; i < records.size(); ++i) {
        const Capture &c = records[i];
        const int o = listAt + 4 + 64 * i;
        const std::int16_t v[8] = {c.x, c.xRange, c.y, c.yRange, c.width, c.widthRange, c.height, c.heightRange};
        for (int k = 0; k < 8; ++k)
            putI16(b, o + 2 * k, v[k]);
        putU32(b, o + 56, std::uint32_t(c.score));
        putU32(b, o + 60, 0);
    }
    if (type == 7) {
        putU32(b, 28, std::uint32_t(listSize));
        const int pictureAt = listAt + listSize;
        // Without a picture its offset and size stay 0. Otherwise the size includes the 4 bytes in
        // front of the picture, so 100 picture bytes are announced as 104.
        if (!picture.isEmpty()) {
            putU32(b, 32, std::uint32_t(blockOffset + pictureAt));
            putU32(b, 36, std::uint32_t(4 + picture.size()));
            putU32(b, pictureAt, 0);
            b += picture;
        }
    }
    block(status, ruleId, type, b.mid(20));
    return *this;
}

// Changes nothing in the builder, so it can be called again after more blocks were added.
QByteArray SmartFrameBuilder::build() const
{
    QByteArray frame(36, '\0');
    putU32(frame, 0, 0xAB010000u);
    putU32(frame, 4, m_type);
    putU32(frame, 12, m_sec);
    putU32(frame, 16, m_usec);
    putU32(frame, 20, std::uint32_t(m_body.size()));
    putU32(frame, 24, m_countSet ? m_blockCount : m_blocks);
    putU32(frame, 32, m_pts);
    return frame + m_body;
}

} // namespace vmktest
