#include "DecoderConfigBox.h"

#include "Boxes.h"

namespace calvane {

namespace {

// Reads a configuration's fields in place, each from the file, without holding its sets.
class ConfigCursor
{
public:
    ConfigCursor(BoxFile &file, const FileBox &box) : m_file(file), m_at(box.contentBegin), m_end(box.end) {}

    bool byte(uint8_t *value) { return take(1, value); }
    bool u16(uint32_t *value)
    {
        uint8_t bytes[2];
        if (!take(2, bytes))
            return false;
        *value = (uint32_t(bytes[0]) << 8) | bytes[1];
        return true;
    }
    bool skip(uint64_t n)
    {
        if (n > m_end - m_at)
            return false;
        m_at += n;
        return true;
    }
    // `count` sets, each a 16-bit length and at least a byte behind it, no more than a set
    // can take.
    bool sets(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t length = 0;
            if (!u16(&length) || length == 0 || length > DecoderConfigBox::kMaxSetBytes || !skip(length))
                return false;
        }
        return true;
    }
    uint64_t left() const { return m_end - m_at; }

private:
    bool take(uint64_t n, uint8_t *out)
    {
        if (n > m_end - m_at || !m_file.read(m_at, static_cast<size_t>(n), out))
            return false;
        m_at += n;
        return true;
    }

    BoxFile &m_file;
    uint64_t m_at;
    uint64_t m_end;
};

bool avcSets(ConfigCursor &c)
{
    // version, profile, compatibility, level, length size; then the SPS, the PPS.
    uint8_t version = 0;
    uint8_t count = 0;
    if (!c.byte(&version) || version != 1 || !c.skip(4) || !c.byte(&count) || !c.sets(count & 0x1f)
        || !c.byte(&count) || !c.sets(count))
        return false;
    if (c.left() <= DecoderConfigBox::kSlack)
        return true;
    // A high profile's extension: chroma format, bit depths, then its SPS extensions.
    return c.skip(3) && c.byte(&count) && c.sets(count);
}

bool hevcSets(ConfigCursor &c)
{
    // 22 bytes of profile data, then arrays of a unit type and its units.
    uint8_t arrays = 0;
    if (!c.skip(22) || !c.byte(&arrays))
        return false;
    for (int a = 0; a < arrays; ++a) {
        uint32_t count = 0;
        if (!c.skip(1) || !c.u16(&count) || !c.sets(count))
            return false;
    }
    return true;
}

} // namespace

bool DecoderConfigBox::holdsOnlyItsSets(BoxFile &file, const FileBox &box)
{
    const uint64_t size = box.contentSize();
    uint8_t head[8] = {};
    if (size > kMaxBytes || size < 3 || !file.read(box.contentBegin, size < 8 ? size : 8, head))
        return false;
    // Content that begins as a whole 'fiel' box is read by FFmpeg as boxes, not as a
    // configuration.
    if (size >= 8 && ByteReader(head, 8).u32() == size && head[4] == 'f' && head[5] == 'i' && head[6] == 'e'
        && head[7] == 'l')
        return false;
    if (head[0] == 0 && head[1] == 0 && (head[2] == 1 || (size >= 4 && head[2] == 0 && head[3] == 1)))
        return true; // sets behind start codes: within kMaxBytes
    ConfigCursor cursor(file, box);
    const bool read = box.type == boxType("hvcC") ? hevcSets(cursor) : avcSets(cursor);
    return read && cursor.left() <= kSlack;
}

} // namespace calvane
