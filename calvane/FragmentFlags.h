#pragma once

#include <cstdint>

namespace calvane {

// The flags of a movie fragment's track header (tfhd) and track run (trun) boxes: which
// optional fields follow them, in the order they are listed here.
namespace fragmentflags {

// Track fragment header.
constexpr uint32_t kBaseDataOffset = 0x000001;
constexpr uint32_t kSampleDescriptionIndex = 0x000002;
constexpr uint32_t kDefaultDuration = 0x000008;
constexpr uint32_t kDefaultSize = 0x000010;
constexpr uint32_t kDefaultFlags = 0x000020;
constexpr uint32_t kDefaultBaseIsMoof = 0x020000;
// Track run.
constexpr uint32_t kDataOffset = 0x000001;
constexpr uint32_t kFirstSampleFlags = 0x000004;
constexpr uint32_t kSampleDuration = 0x000100;
constexpr uint32_t kSampleSize = 0x000200;
constexpr uint32_t kSampleFlags = 0x000400;
constexpr uint32_t kSampleTimeOffset = 0x000800;
// Sample flags (trun, tfhd): what a sample depends on, and whether it is no place to start.
constexpr uint32_t kDependsOnOthers = 0x01000000;
constexpr uint32_t kDependsOnNothing = 0x02000000;
constexpr uint32_t kNonSync = 0x00010000;

} // namespace fragmentflags
} // namespace calvane
