#pragma once

#include <cstddef>
#include <cstdint>

// The 28-byte header with which every play-SDK port's stream is opened. Every port in the
// client (live, playback and local files) is opened with the very same bytes, so the
// default-constructed value is the only one ever used.
#pragma pack(push, 1)
struct R6StreamHeader
{
    uint32_t uiStartId = 0xAA010000u; // bytes 00 00 01 AA
    uint32_t uiParam1 = 3;
    uint32_t uiParam2 = 25;
    uint8_t reserved[16] = {};
};
#pragma pack(pop)

static_assert(sizeof(R6StreamHeader) == 28, "the stream header is 28 bytes on the wire");
static_assert(offsetof(R6StreamHeader, uiParam1) == 4, "stream header layout");
static_assert(offsetof(R6StreamHeader, uiParam2) == 8, "stream header layout");
static_assert(offsetof(R6StreamHeader, reserved) == 12, "stream header layout");

constexpr uint32_t kR6StreamStartId = 0xAA010000u;
