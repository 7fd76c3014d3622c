#include "NalUnits.h"

#include "BitReader.h"
#include "SpsFields.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace calvane {

namespace {

enum : int {
    kH264Sps = 7,
    kH264Pps = 8,
    kH265Vps = 32,
    kH265Sps = 33,
    kH265Pps = 34,
};

int nalType(uint8_t headerByte, bool h265)
{
    return h265 ? (headerByte >> 1) & 0x3f : headerByte & 0x1f;
}

const uint8_t kStartCode[4] = {0, 0, 0, 1};

// The start code whose first zero is at i (00 00 01 from there), a zero in front of it
// counted as its own unless that zero is before `from`.
size_t startCodeAt(const uint8_t *data, size_t i, size_t from, size_t *codeLength)
{
    if (i > from && data[i - 1] == 0) {
        *codeLength = 4;
        return i - 1;
    }
    *codeLength = 3;
    return i;
}

// Calls visit(unitBegin, unitEnd, codeBegin) for every unit behind a start code.
template<class Visit>
void forEachUnit(const uint8_t *data, size_t size, Visit visit)
{
    size_t codeLength = 0;
    size_t code = findStartCode(data, size, 0, &codeLength);
    while (code < size) {
        const size_t begin = code + codeLength;
        size_t nextLength = 0;
        const size_t next = findStartCode(data, size, begin, &nextLength);
        if (begin < next && !visit(begin, next, code))
            return;
        code = next;
        codeLength = nextLength;
    }
}

} // namespace

size_t findStartCode(const uint8_t *data, size_t size, size_t from, size_t *codeLength)
{
    // Every picture is walked for its units on its way in, to the file and back out of it,
    // so the search looks at 64 bytes at a time and takes a branch only where a code is:
    // coded data holds a zero (or a 01) byte about once in 120, so a search that stopped at
    // each of them (memchr from one 01 byte to the next) or branched on each block holding
    // one spent a fifth of reading a recording back there.
    size_t i = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    while (i < size && size - i >= 64) {
        uint64_t zeros = 0; // bit k: byte i + k is 00
        uint64_t ones = 0;  // bit k: byte i + k is 01
        for (int k = 0; k < 4; ++k) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + i + 16 * k));
            zeros |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)))) << (16 * k);
            ones |= uint64_t(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, one)))) << (16 * k);
        }
        // 00 00 01 from bit k on; known for k up to 61, the last two bits always clear.
        const uint64_t codes = zeros & (zeros >> 1) & (ones >> 2);
        if (codes != 0)
            return startCodeAt(data, i + size_t(__builtin_ctzll(codes)), from, codeLength);
        i += 62;
    }
#endif
    for (; i < size && size - i >= 3; ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return startCodeAt(data, i, from, codeLength);
    }
    *codeLength = 0;
    return size;
}

void forEachNalUnit(const uint8_t *data, size_t size, const std::function<bool(const uint8_t *, size_t)> &visit)
{
    forEachUnit(data, size, [&](size_t begin, size_t end, size_t) { return visit(data + begin, end - begin); });
}

void splitNalUnits(const uint8_t *data, size_t size, std::vector<NalUnit> *units)
{
    units->clear();
    forEachUnit(data, size, [&](size_t begin, size_t end, size_t) {
        units->push_back(NalUnit{data + begin, end - begin});
        return true;
    });
}

bool hasNalUnit(const uint8_t *data, size_t size)
{
    // Every picture is checked: look only as far as needed, not through the whole unit.
    size_t codeLength = 0;
    size_t code = findStartCode(data, size, 0, &codeLength);
    while (code < size) {
        const size_t begin = code + codeLength;
        // A unit is empty when the next start code follows at once.
        size_t nextLength = 0;
        const size_t next = findStartCode(data, std::min(size, begin + 4), begin, &nextLength);
        if (begin < size && next != begin)
            return true;
        code = next < size ? next : size;
        codeLength = nextLength;
    }
    return false;
}

bool readPpsIds(const uint8_t *unit, size_t size, bool h265, uint32_t *ppsId, uint32_t *spsId)
{
    BitReader r(unit, std::min<size_t>(size, 16), h265 ? 2 : 1);
    *ppsId = r.ue(h265 ? 63 : 255);
    *spsId = r.ue(h265 ? 15 : 31);
    return !r.failed();
}

bool readSlicePps(const uint8_t *unit, size_t size, bool h265, bool *slice, uint32_t *ppsId)
{
    const int type = nalType(unit[0], h265);
    *slice = h265 ? type <= 21 && (type <= 9 || type >= 16) : type == 1 || type == 2 || type == 5;
    if (!*slice)
        return false;
    BitReader r(unit, std::min<size_t>(size, 16), h265 ? 2 : 1);
    if (h265) {
        r.skip(1); // first slice segment of the picture
        if (type >= 16)
            r.skip(1); // prior pictures output
    } else {
        r.ue(); // first block
        r.ue(); // slice type
    }
    *ppsId = r.ue(h265 ? 63 : 255);
    return !r.failed();
}

bool findUsedParameterSets(const uint8_t *data, size_t size, bool h265, NalUnit *vps, NalUnit *sps, NalUnit *pps)
{
    *vps = *sps = *pps = NalUnit{};
    NalUnit vpsById[16];
    NalUnit spsById[32];
    NalUnit ppsById[256];
    uint32_t spsVps[32] = {};
    uint32_t ppsSps[256] = {};
    bool anyPps = false;
    uint32_t wanted = 0; // the PPS the pictures use
    forEachUnit(data, size, [&](size_t begin, size_t end, size_t) {
        const uint8_t *unit = data + begin;
        const size_t length = end - begin;
        const int type = nalType(unit[0], h265);
        uint32_t id = 0;
        uint32_t refers = 0;
        if (type == (h265 ? kH265Pps : kH264Pps)) {
            if (readPpsIds(unit, length, h265, &id, &refers)) {
                ppsById[id] = NalUnit{unit, length};
                ppsSps[id] = refers;
                if (!anyPps)
                    wanted = id;
                anyPps = true;
            }
        } else if (type == (h265 ? kH265Sps : kH264Sps)) {
            if (length >= (h265 ? 2u : 1u) && readSpsIds(unit, length, h265, &refers, &id)) {
                spsById[id] = NalUnit{unit, length};
                spsVps[id] = refers;
            }
        } else if (h265 && type == kH265Vps) {
            if (length >= 3)
                vpsById[unit[2] >> 4] = NalUnit{unit, length};
        } else {
            bool slice = false;
            if (readSlicePps(unit, length, h265, &slice, &id)) {
                wanted = id;
                anyPps = true;
            }
            return !slice; // what follows the first slice is not its pictures' sets
        }
        return true;
    });
    if (!anyPps || !ppsById[wanted].data)
        return false;
    *pps = ppsById[wanted];
    *sps = spsById[ppsSps[wanted]];
    if (!sps->data)
        return false;
    if (h265) {
        *vps = vpsById[spsVps[ppsSps[wanted]]];
        return vps->data != nullptr;
    }
    return true;
}

std::vector<uint8_t> extractParameterSets(const uint8_t *data, size_t size, bool h265)
{
    NalUnit units[3];
    if (!findUsedParameterSets(data, size, h265, &units[0], &units[1], &units[2])) {
        // Sets whose ids do not read are no decoder's, but they are sets: the first of
        // each kind is given, for the caller to find unusable rather than missing.
        const int wanted[3] = {h265 ? kH265Vps : -1, h265 ? kH265Sps : kH264Sps, h265 ? kH265Pps : kH264Pps};
        forEachUnit(data, size, [&](size_t begin, size_t end, size_t) {
            const int type = nalType(data[begin], h265);
            for (int k = 0; k < 3; ++k) {
                if (type == wanted[k] && !units[k].data)
                    units[k] = NalUnit{data + begin, end - begin};
            }
            return !units[1].data || !units[2].data || (h265 && !units[0].data);
        });
        if (!units[1].data || !units[2].data || (h265 && !units[0].data))
            return {};
    }
    std::vector<uint8_t> result;
    for (int k = h265 ? 0 : 1; k < 3; ++k) {
        result.insert(result.end(), kStartCode, kStartCode + 4);
        result.insert(result.end(), units[k].data, units[k].data + units[k].size);
    }
    return result;
}

bool hasParameterSets(const uint8_t *data, size_t size, bool h265)
{
    return !extractParameterSets(data, size, h265).empty();
}

bool holdsOnlyH265PicturesWithReferences(const uint8_t *data, size_t size)
{
    bool slices = false;
    bool randomAccess = false;
    forEachNalUnit(data, size, [&](const uint8_t *unit, size_t length) {
        if (length < 2)
            return true;
        const int type = (unit[0] >> 1) & 0x3f;
        if (type < 32) { // a slice
            slices = true;
            randomAccess = randomAccess || (type >= 16 && type <= 23);
        }
        return !randomAccess;
    });
    return slices && !randomAccess;
}

namespace {

// Walks NAL units led by big-endian lengths of `lengthSize` bytes (1..4), calling
// unit(prefixAt, length) for each; returns where the walk stopped: at a unit already
// behind a 00 00 00 01 start code, or at a length running past the end.
template<class Unit>
size_t walkLengthPrefixed(const uint8_t *data, size_t size, int lengthSize, Unit unit)
{
    size_t pos = 0;
    while (pos + static_cast<size_t>(lengthSize) <= size) {
        if (pos + 4 <= size && std::memcmp(data + pos, kStartCode, 4) == 0)
            break; // already in start-code form from here on
        uint64_t length = 0;
        for (int i = 0; i < lengthSize; ++i)
            length = (length << 8) | data[pos + i];
        const size_t body = pos + lengthSize;
        if (length == 0 || length > size - body)
            break; // truncated or not a length: the rest is passed on untouched
        unit(pos, static_cast<size_t>(length));
        pos = body + length;
    }
    return pos;
}

} // namespace

void lengthPrefixedToAnnexB(const uint8_t *data, size_t size, int lengthSize, std::vector<uint8_t> *out)
{
    out->clear();
    if (lengthSize < 1 || lengthSize > 4)
        lengthSize = 4;
    out->reserve(size + 64);
    const size_t rest = walkLengthPrefixed(data, size, lengthSize, [&](size_t at, size_t length) {
        out->insert(out->end(), kStartCode, kStartCode + 4);
        out->insert(out->end(), data + at + lengthSize, data + at + lengthSize + length);
    });
    out->insert(out->end(), data + rest, data + size);
}

void lengthPrefixedToAnnexB(uint8_t *data, size_t size)
{
    // Each 4-byte length read before it is overwritten, and the walk goes on from its end.
    walkLengthPrefixed(data, size, 4, [data](size_t at, size_t) { std::memcpy(data + at, kStartCode, 4); });
}

bool decoderConfigToAnnexB(const uint8_t *data, size_t size, bool h265, std::vector<uint8_t> *out,
                           int *lengthSize)
{
    *lengthSize = 4;
    if (!data || size == 0)
        return false;
    if (size >= 3 && data[0] == 0 && data[1] == 0 && (data[2] == 1 || (size >= 4 && data[2] == 0 && data[3] == 1))) {
        out->insert(out->end(), data, data + size);
        *lengthSize = 0; // samples are Annex-B as well
        return true;
    }
    auto putUnit = [&](size_t at, size_t length) {
        if (length == 0 || at + length > size)
            return false;
        out->insert(out->end(), kStartCode, kStartCode + 4);
        out->insert(out->end(), data + at, data + at + length);
        return true;
    };
    if (!h265) {
        // avcC: version, profile, compat, level, 6 bits + lengthSizeMinusOne, 3 bits + numSps.
        if (size < 7 || data[0] != 1)
            return false;
        *lengthSize = (data[4] & 3) + 1;
        size_t pos = 5;
        for (int set = 0; set < 2; ++set) {
            if (pos >= size)
                return false;
            const int count = set == 0 ? (data[pos] & 0x1f) : data[pos];
            ++pos;
            for (int i = 0; i < count; ++i) {
                if (pos + 2 > size)
                    return false;
                const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
                pos += 2;
                if (!putUnit(pos, length))
                    return false;
                pos += length;
            }
        }
        return true;
    }
    // hvcC: 22 bytes of profile data (length size in the low bits of byte 21), then arrays.
    if (size < 23)
        return false;
    *lengthSize = (data[21] & 3) + 1;
    const int arrays = data[22];
    size_t pos = 23;
    for (int a = 0; a < arrays; ++a) {
        if (pos + 3 > size)
            return false;
        const int count = (data[pos + 1] << 8) | data[pos + 2];
        pos += 3;
        for (int i = 0; i < count; ++i) {
            if (pos + 2 > size)
                return false;
            const size_t length = (size_t(data[pos]) << 8) | data[pos + 1];
            pos += 2;
            if (!putUnit(pos, length))
                return false;
            pos += length;
        }
    }
    return true;
}

} // namespace calvane
