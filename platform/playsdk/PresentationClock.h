#pragma once

#include <PictureInterval.h>
#include <PictureOrder.h>

#include <climits>
#include <cstddef>
#include <cstdint>

namespace orvex::playsdk {

// The real-play delay of live ports, in frames of the stream's frame rate.
struct RealPlayDelay
{
    int minFrames = 0;
    int normalFrames = 1;
    int maxFrames = 2;
};

// When each picture of one port is shown, on a steady time line in microseconds.
//
// Pictures carry time stamps at 90 kHz (uiPts). The clock follows the stream along
// them: a step of up to 10 s forward is the time between two pictures; a step back, a
// longer jump (a seek, a new recording) or a 32-bit wrap-around is a new start; a
// stamp that does not move at all counts as one picture interval (the stream's usual
// one, PictureInterval, the frame rate it was opened with until it shows one), so that
// streams without time stamps still play at their rate.
class PresentationClock
{
public:
    static constexpr std::int64_t kMaxStepTicks = 10 * 90000;
    static constexpr int kMinSpeedStep = -4; // 1/16 of normal speed
    static constexpr int kMaxSpeedStep = 4;  // 16 times normal speed

    void setFrameRate(int framesPerSecond);
    std::int64_t frameUs() const { return m_frameUs; }

    // Forgets the stream: the next picture starts a new schedule.
    void reset();
    // Keeps the stream but starts the schedule again at the next picture (after a pause).
    void reanchor() { m_anchored = false; }

    // Live: a picture that arrived at arrivalUs is shown at the returned time. The
    // schedule starts minFrames after the first arrival; a picture that arrives after
    // its time restarts it minFrames after its arrival; one that would wait more than
    // maxFrames brings it back to normalFrames. A picture that waits longer than
    // minFrames (after a burst of frames) moves the schedule an eighth of the excess
    // closer, so that the wait shrinks back to minFrames within a few pictures.
    //
    // A picture comes out of the decoder no sooner than the frames sent after it that
    // the decoder waits for (those shown after it, sent before it, with B-frames): it
    // counts as arrived when the last frame handed to the decoder before it came out
    // arrived (frameSent), if that is later than its own arrival.
    std::int64_t liveDue(std::int64_t arrivalUs, std::uint32_t pts, const RealPlayDelay &delay);
    // A frame that arrived at arrivalUs was handed to the decoder.
    void frameSent(std::int64_t arrivalUs) { m_sentArrivalUs = arrivalUs; }
    // Playback: the time to show a picture at speed step (2^step times normal speed),
    // now being nowUs. A speed change carries on from the picture shown last. A picture
    // that comes later than its time (its frame came late, or took longer to decode than
    // those before it) is shown at once and the schedule moves with it, so that the
    // pictures after it keep their spacing: racing to catch up would show it for less
    // than its time after showing the one before it for more.
    std::int64_t playbackDue(std::int64_t nowUs, std::uint32_t pts, int speedStep);
    // Playback of frames taken in decode order and not shown (set aside while the window
    // cannot be seen), paced by the latest stamp so far: a picture its stream shows before
    // one already paced (a B-picture within the reorder the stream declares, judged by
    // PictureOrder on its access unit: unit, size) takes no time of its own; any other
    // stamp below the latest starts the schedule afresh.
    std::int64_t playbackDueInDecodeOrder(std::int64_t nowUs, std::uint32_t pts, int speedStep,
                                          const std::uint8_t *unit = nullptr, std::size_t size = 0,
                                          bool h265 = false);
    // The picture last scheduled is shown at nowUs instead (after a pause or a speed
    // change while it waited); the schedule carries on from there.
    std::int64_t restart(std::int64_t nowUs, int speedStep);

private:
    // inOrder: pictures in the order they are shown, whose steps are the stream's interval.
    bool advance(std::uint32_t pts, bool inOrder);
    void anchor(std::int64_t wallUs, std::int64_t position);
    std::int64_t elapsedUs(std::int64_t position, int speedStep) const;
    std::int64_t schedule(std::int64_t nowUs, std::uint32_t pts, int speedStep, bool inOrder);

    bool m_started = false;
    bool m_anchored = false;
    std::uint32_t m_lastPts = 0;
    std::int64_t m_position = 0; // 90 kHz ticks along the stream
    std::int64_t m_anchorUs = 0;
    std::int64_t m_anchorPosition = 0;
    int m_anchorSpeed = 0;
    std::int64_t m_lastDueUs = 0;
    calvane::PictureInterval m_interval{3600}; // in ticks
    std::int64_t m_frameUs = 40000;
    // Frames set aside in decode order: their order as the stream declares it, and their
    // stamps along an unwrapped time line.
    calvane::PictureOrder m_order;
    bool m_orderStarted = false;
    std::uint32_t m_orderLastPts = 0;
    std::int64_t m_orderTicks = 0;
    std::int64_t m_sentArrivalUs = INT64_MIN;
};

} // namespace orvex::playsdk
