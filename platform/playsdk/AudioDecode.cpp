/*
 * Expands G.711 and 16-bit PCM blocks to linear samples, appending them to the caller's vector so
 * that successive blocks accumulate.
 */
#include "AudioDecode.h"

namespace orvex::playsdk {

std::int16_t muLawToLinear(std::uint8_t code)
{
    code = std::uint8_t(~code);
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    // The bias 0x84 is added before the shift and removed after it: code 0x80 inverts to 0x7F,
    // giving (120 + 132) << 7 = 32256, less 132 = 32124.
    const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return std::int16_t((code & 0x80) ? -magnitude : magnitude);
}

std::int16_t aLawToLinear(std::uint8_t code)
{
    code ^= 0x55;
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    // Exponent 0 has no implied leading bit: code 0xD5 becomes 0x80 and yields 8.
    int magnitude = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    // A set sign bit means positive here, unlike in mu-law.
    return std::int16_t((code & 0x80) ? magnitude : -magnitude);
}

bool decodeAudio(int codecTag, const std::uint8_t *data, int length, std::vector<std::int16_t> *samples)
{
    if (!data || length <= 0)
        return false;
    switch (codecTag) {
    case kAudioG711MuLaw:
        for (int i = 0; i < length; ++i)
            samples->push_back(muLawToLinear(data[i]));
        return true;
    case kAudioG711ALaw:
        for (int i = 0; i < length; ++i)
            samples->push_back(aLawToLinear(data[i]));
        return true;
    case kAudioPcm16:
        // An odd last byte is dropped: 5 bytes give 2 samples.
        for (int i = 0; i + 1 < length; i += 2)
            samples->push_back(std::int16_t(data[i] | (data[i + 1] << 8)));
        return true;
    default:
        return false;
    }
}

} // namespace orvex::playsdk
