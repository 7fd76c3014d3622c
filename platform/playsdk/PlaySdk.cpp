#include "PlaySdk.h"

#include <array>
#include <atomic>
#include <cstddef>

namespace {

// One word per port: bit 32 says a picture was shown, the low 32 bits are its time
// stamp. A single atomic word keeps reader and writer (painting and decoding
// threads) consistent without a lock.
constexpr std::uint64_t kShown = std::uint64_t(1) << 32;
std::array<std::atomic<std::uint64_t>, kPlaySdkPortCount> g_played{};

bool validPort(int port)
{
    return port >= 0 && port < kPlaySdkPortCount;
}

} // namespace

extern "C" int R6_MP4Play_GetPlayedTimeStamp(int port, std::uint32_t *timeStamp)
{
    if (!validPort(port) || !timeStamp)
        return 0;
    const std::uint64_t word = g_played[std::size_t(port)].load(std::memory_order_acquire);
    if (!(word & kShown))
        return 0;
    *timeStamp = std::uint32_t(word);
    return 1;
}

namespace orvex::playsdk {

void setPlayedTimeStamp(int port, std::uint32_t timeStamp)
{
    if (validPort(port))
        g_played[std::size_t(port)].store(kShown | timeStamp, std::memory_order_release);
}

void clearPlayedTimeStamp(int port)
{
    if (validPort(port))
        g_played[std::size_t(port)].store(0, std::memory_order_release);
}

} // namespace orvex::playsdk
