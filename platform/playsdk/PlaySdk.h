#pragma once

#include <cstdint>

#if defined(ORVEX_PLAYSDK_BUILD)
#define ORVEX_PLAYSDK_API __attribute__((visibility("default")))
#else
#define ORVEX_PLAYSDK_API
#endif

// Number of play ports the layer keeps state for; ports are 0 to this minus one.
constexpr int kPlaySdkPortCount = 256;

extern "C" {

// The presentation time stamp (90 kHz, the units of the frames' uiPts) of the
// picture that the port shows now. Returns 1 and writes *timeStamp when the port has
// shown a picture; returns 0 and writes nothing for a port outside the table, a
// port that has shown nothing yet, or a null address.
ORVEX_PLAYSDK_API int R6_MP4Play_GetPlayedTimeStamp(int port, std::uint32_t *timeStamp);

}

namespace orvex::playsdk {

// Called by the decoder each time a picture of the port reaches the screen.
ORVEX_PLAYSDK_API void setPlayedTimeStamp(int port, std::uint32_t timeStamp);
// Forgets the played picture of the port (stream closed or reset).
ORVEX_PLAYSDK_API void clearPlayedTimeStamp(int port);

} // namespace orvex::playsdk
