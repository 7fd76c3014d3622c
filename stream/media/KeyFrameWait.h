#pragma once

#include <cstdint>

// How long a live stream has waited for a key frame after frames of it were lost on
// their way to the decoder, measured by the times of the frames passed over meanwhile
// (90 kHz), against how far apart its key frames lie. A picture held longer than that
// (a key frame lost too, or the camera's groups grew longer) is held for a loss, and the
// pane says so; a wait within it ends at the key frame due, as the stream promises.
// While the distance is unknown, the longest group a camera takes stands for it.
//
// Thread contract: none of its own; one stream's frames, in order, from one thread at a time.
class KeyFrameWait
{
public:
    static constexpr std::int64_t kLongestGroupTicks = std::int64_t(30) * 90000;

    // A key frame went on to the decoder: the distance from the one before is learnt
    // (unless frames were lost between them), and any wait ends.
    void keyFrame(std::uint32_t pts);
    // Frames were lost: the wait begins, from the next frame passed over.
    void lost();
    // A frame passed over while waiting.
    void passOver(std::uint32_t pts);
    // The stream begins anew: nothing of it is known any more.
    void reset() { *this = KeyFrameWait(); }

    bool waiting() const { return m_waiting; }
    bool held() const { return m_held; }

private:
    bool m_waiting = false;
    bool m_sinceKnown = false;
    std::uint32_t m_since = 0;
    bool m_held = false;
    bool m_lastKeyKnown = false;
    std::uint32_t m_lastKey = 0;
    std::int64_t m_keyInterval = 0; // ticks, 0 while unknown
};
