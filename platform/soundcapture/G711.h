#pragma once

#include <cstdint>

namespace orvex::soundcapture {

// G.711 µ-law: one byte per 16-bit linear sample, as talk-back's back-channel carries it.
std::uint8_t linearToMuLaw(std::int16_t sample);

} // namespace orvex::soundcapture
