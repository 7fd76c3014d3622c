/*
 * Reads and builds MP4 box headers in memory. readBox checks one header and reports offsets into
 * the whole buffer, and findBox walks neighbouring boxes with it. BoxWriter leaves room for a size
 * on opening and fills it in on closing, so close a box right after its last content.
 */
#include "Boxes.h"

namespace calvane {

uint64_t ByteReader::take(int bytes)
{
    // m_pos never passes m_size, so this subtraction cannot wrap.
    if (m_failed || m_size - m_pos < static_cast<size_t>(bytes)) {
        m_failed = true;
        m_pos = m_size;
        return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | m_data[m_pos + i];
    m_pos += static_cast<size_t>(bytes);
    return v;
}

void ByteReader::skip(size_t n)
{
    if (m_failed || m_size - m_pos < n) {
        m_failed = true;
        m_pos = m_size;
        return;
    }
    m_pos += n;
}

bool readBox(const uint8_t *data, size_t from, size_t end, Box *box)
{
    if (from > end || end - from < 8)
        return false;
    ByteReader reader(data + from, end - from);
    uint64_t size = reader.u32();
    box->type = reader.u32();
    if (size == 1)
        size = reader.u64();
    // position() is 8 here, or 16 after a 64-bit size: a size shorter than its own header is
    // refused, so a walk always moves forward.
    if (reader.failed() || size < reader.position() || size > end - from)
        return false;
    box->begin = from;
    box->contentBegin = from + reader.position();
    box->end = from + static_cast<size_t>(size);
    return true;
}

bool findBox(const uint8_t *data, size_t begin, size_t end, uint32_t type, Box *found)
{
    bool seen = false;
    forEachBox(data, begin, end, [&](const Box &box) {
        if (box.type == type) {
            *found = box;
            seen = true;
        }
        // False ends the walk at the first match, so the answer is in seen, not in forEachBox's
        // result.
        return !seen;
    });
    return seen;
}

size_t BoxWriter::open(uint32_t type)
{
    const size_t at = m_bytes.size();
    u32(0);
    u32(type);
    return at;
}

size_t BoxWriter::openFull(uint32_t type, uint8_t version, uint32_t flags)
{
    const size_t at = open(type);
    // Version 1 with flags 5 gives 0x01000005.
    u32((uint32_t(version) << 24) | (flags & 0xffffff));
    return at;
}

void BoxWriter::close(size_t box)
{
    // Index boxes stay far below 4 GiB: a 32-bit size is always enough here.
    set32(box, static_cast<uint32_t>(m_bytes.size() - box));
}

void BoxWriter::set32(size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        m_bytes[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void BoxWriter::put(uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

} // namespace calvane
