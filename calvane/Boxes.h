#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calvane {

// The four-character type of an MP4 box as a big-endian number.
constexpr uint32_t boxType(const char (&name)[5])
{
    return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) | (uint32_t(uint8_t(name[2])) << 8)
           | uint32_t(uint8_t(name[3]));
}

// Big-endian fields of a buffer. Reading past its end yields zeros and marks the reader
// failed, so that a parser checks once at the end instead of before every field.
class ByteReader
{
public:
    ByteReader(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    uint8_t u8() { return static_cast<uint8_t>(take(1)); }
    uint16_t u16() { return static_cast<uint16_t>(take(2)); }
    uint32_t u24() { return static_cast<uint32_t>(take(3)); }
    uint32_t u32() { return static_cast<uint32_t>(take(4)); }
    uint64_t u64() { return take(8); }
    void skip(size_t n);

    size_t position() const { return m_pos; }
    size_t remaining() const { return m_size - m_pos; }
    bool failed() const { return m_failed; }

private:
    uint64_t take(int bytes);

    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
    bool m_failed = false;
};

// One box inside a buffer.
struct Box
{
    uint32_t type = 0;
    size_t begin = 0;        // first byte of its header
    size_t contentBegin = 0; // first byte after the header
    size_t end = 0;          // one past its last byte
};

// The box that begins at `from` and ends at or before `end`. False when the bytes there
// are not a whole box (a size of 0, "up to the end of the file", is refused too: inside a
// buffer every box states its size).
bool readBox(const uint8_t *data, size_t from, size_t end, Box *box);

// Calls visit(box) for every box in [begin, end), in order. False when one is malformed or
// visit returns false.
template<class Visit>
bool forEachBox(const uint8_t *data, size_t begin, size_t end, Visit visit)
{
    size_t at = begin;
    while (at < end) {
        Box box;
        if (!readBox(data, at, end, &box) || !visit(box))
            return false;
        at = box.end;
    }
    return true;
}

// The first box of the given type in [begin, end).
bool findBox(const uint8_t *data, size_t begin, size_t end, uint32_t type, Box *found);
inline bool findChild(const uint8_t *data, const Box &parent, uint32_t type, Box *found)
{
    return findBox(data, parent.contentBegin, parent.end, type, found);
}

// Builds boxes in memory; sizes are filled in when a box is closed.
class BoxWriter
{
public:
    void u8(uint8_t v) { m_bytes.push_back(v); }
    void u16(uint16_t v) { put(v, 2); }
    void u32(uint32_t v) { put(v, 4); }
    void u64(uint64_t v) { put(v, 8); }
    void append(const uint8_t *data, size_t size) { m_bytes.insert(m_bytes.end(), data, data + size); }

    // Opens a box; returns what close() needs.
    size_t open(uint32_t type);
    // Opens a box with a version and flags (a "full box").
    size_t openFull(uint32_t type, uint8_t version, uint32_t flags);
    void close(size_t box);
    // Overwrites four bytes already written, at `at`, with a big-endian value.
    void set32(size_t at, uint32_t v);

    std::vector<uint8_t> &bytes() { return m_bytes; }
    size_t size() const { return m_bytes.size(); }

private:
    void put(uint64_t v, int bytes);

    std::vector<uint8_t> m_bytes;
};

} // namespace calvane
