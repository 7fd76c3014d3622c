#pragma once

// The send time a simulated device writes into every live picture: an SEI message of
// the kind "user data unregistered" with this UUID, followed by the wall-clock time of
// the send in microseconds since the epoch as 16 hexadecimal digits. No byte of it is
// zero, so it needs no emulation prevention. Receivers that do not know it ignore it.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace SendTimeSei {

constexpr unsigned char kUuid[16] = {0x4f, 0x52, 0x56, 0x58, 0x2d, 0x53, 0x45, 0x4e,
                                     0x44, 0x2d, 0x54, 0x49, 0x4d, 0x45, 0x2d, 0x31};
constexpr int kDigits = 16;

// The send time a picture carries, or -1 when it carries none.
inline int64_t find(const unsigned char *data, size_t size)
{
    if (size < sizeof kUuid + kDigits)
        return -1;
    for (size_t i = 0; i + sizeof kUuid + kDigits <= size; ++i) {
        if (data[i] != kUuid[0] || std::memcmp(data + i, kUuid, sizeof kUuid) != 0)
            continue;
        int64_t value = 0;
        const unsigned char *digits = data + i + sizeof kUuid;
        for (int d = 0; d < kDigits; ++d) {
            const unsigned char c = digits[d];
            const int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
            if (v < 0)
                return -1;
            value = value * 16 + v;
        }
        return value;
    }
    return -1;
}

} // namespace SendTimeSei
