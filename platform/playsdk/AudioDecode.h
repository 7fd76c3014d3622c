#pragma once

#include <cstdint>
#include <vector>

namespace orvex::playsdk {

// Audio codec tags of the frames and of the talk-back blocks; all are 8000 Hz mono.
enum AudioCodecTag : int {
    kAudioG711ALaw = 1,
    kAudioG711MuLaw = 2,
    kAudioPcm16 = 9, // signed 16-bit little-endian samples
};

std::int16_t muLawToLinear(std::uint8_t code);
std::int16_t aLawToLinear(std::uint8_t code);

// The samples of one block of audio; false (nothing added) for a tag it does not know.
bool decodeAudio(int codecTag, const std::uint8_t *data, int length, std::vector<std::int16_t> *samples);

} // namespace orvex::playsdk
