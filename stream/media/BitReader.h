#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace calvane {

// The bits of a NAL unit's payload with the emulation prevention bytes taken out. Reading
// past the end yields zeros and marks the reader failed; callers check once at the end.
class BitReader
{
public:
    BitReader(const uint8_t *unit, size_t size, size_t headerBytes)
    {
        m_bytes.reserve(size);
        int zeros = 0;
        for (size_t i = headerBytes; i < size; ++i) {
            if (zeros >= 2 && unit[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = unit[i] == 0 ? zeros + 1 : 0;
            m_bytes.push_back(unit[i]);
        }
    }

    uint32_t bits(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 1) | bit();
        return v;
    }
    bool flag() { return bit() != 0; }
    void skip(int n)
    {
        for (int i = 0; i < n; ++i)
            bit();
    }
    // Unsigned Exp-Golomb; values beyond 32 bits fail.
    uint32_t ue()
    {
        int zeros = 0;
        while (!m_failed && bit() == 0) {
            if (++zeros > 31) {
                m_failed = true;
                return 0;
            }
        }
        const uint64_t v = (uint64_t(1) << zeros) - 1 + bits(zeros);
        if (v > 0xffffffffu)
            m_failed = true;
        return static_cast<uint32_t>(v);
    }
    int32_t se()
    {
        const uint32_t k = ue();
        return (k & 1) ? static_cast<int32_t>((k + 1) / 2) : -static_cast<int32_t>(k / 2);
    }
    // A value that must lie in [low, high]; anything else fails the reader and comes out
    // as the nearest bound, so that what a parser computes from it stays in range.
    uint32_t ue(uint32_t high)
    {
        const uint32_t v = ue();
        if (v <= high)
            return v;
        m_failed = true;
        return high;
    }
    int32_t se(int32_t low, int32_t high)
    {
        const int32_t v = se();
        if (v >= low && v <= high)
            return v;
        m_failed = true;
        return v < low ? low : high;
    }
    void require(bool condition)
    {
        if (!condition)
            m_failed = true;
    }
    bool failed() const { return m_failed; }

private:
    uint32_t bit()
    {
        if (m_pos >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const uint32_t v = (m_bytes[m_pos / 8] >> (7 - m_pos % 8)) & 1;
        ++m_pos;
        return v;
    }

    std::vector<uint8_t> m_bytes;
    size_t m_pos = 0;
    bool m_failed = false;
};

// Skips an H.265 profile, tier and level structure (general part and sub-layers).
inline void skipProfileTierLevel(BitReader &r, uint32_t maxSubLayersMinus1)
{
    r.skip(2 + 1 + 5 + 32 + 48 + 8); // general profile, tier, compatibility, constraints, level
    bool profilePresent[8] = {};
    bool levelPresent[8] = {};
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.flag();
        levelPresent[i] = r.flag();
    }
    if (maxSubLayersMinus1 > 0)
        r.skip(2 * static_cast<int>(8 - maxSubLayersMinus1));
    for (uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profilePresent[i])
            r.skip(88);
        if (levelPresent[i])
            r.skip(8);
    }
}

} // namespace calvane
