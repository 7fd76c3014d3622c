/*
 * Turns 90 kHz picture stamps into wall times in microseconds. A position in ticks runs along the
 * stream, and an anchor pairs one position with one wall time; a picture is due at the anchor's
 * time plus the ticks since it, scaled by speed. Live and playback scheduling share advance, which
 * moves the position and tells whether the stamp continued the stream. They set a new anchor where
 * it did not, or where the due time has already passed.
 */
#include "PresentationClock.h"

#include <algorithm>

namespace orvex::playsdk {

namespace {

std::int64_t ticksToUs(std::int64_t ticks)
{
    // Multiplying first keeps the precision: 3600 ticks give 360000 / 9 = 40000 us.
    return ticks * 100 / 9; // 1e6 / 90000
}

} // namespace

void PresentationClock::setFrameRate(int framesPerSecond)
{
    // The lower bound keeps the divisions below from dividing by zero; 25 frames give 3600 ticks
    // and 40000 us.
    const int fps = std::clamp(framesPerSecond, 1, 240);
    m_interval = calvane::PictureInterval(90000 / fps);
    m_frameUs = 1000000 / fps;
}

void PresentationClock::reset()
{
    m_started = false;
    m_anchored = false;
    // The smallest value loses to any arrival in liveDue until a frame is reported sent.
    m_sentArrivalUs = INT64_MIN;
    m_orderStarted = false;
}

bool PresentationClock::advance(std::uint32_t pts, bool inOrder)
{
    if (!m_started) {
        m_started = true;
        m_lastPts = pts;
        m_position = 0;
        return false;
    }
    const std::int64_t step = std::int32_t(pts - m_lastPts);
    m_lastPts = pts;
    if (step == 0) {
        m_position += m_interval.usual();
        return true;
    }
    // The position still moves by one interval, but false makes the callers set a new anchor
    // there.
    if (step < 0 || step > kMaxStepTicks) {
        m_position += m_interval.usual();
        return false;
    }
    if (inOrder)
        m_interval.add(step);
    m_position += step;
    return true;
}

void PresentationClock::anchor(std::int64_t wallUs, std::int64_t position)
{
    m_anchored = true;
    m_anchorUs = wallUs;
    m_anchorPosition = position;
}

std::int64_t PresentationClock::elapsedUs(std::int64_t position, int speedStep) const
{
    const std::int64_t us = ticksToUs(position - m_anchorPosition);
    // 40000 us become 20000 at step 1 and 160000 at step -2.
    return speedStep >= 0 ? us >> speedStep : us << -speedStep;
}

std::int64_t PresentationClock::liveDue(std::int64_t arrivalUs, std::uint32_t pts, const RealPlayDelay &delay)
{
    const std::int64_t minUs = delay.minFrames * m_frameUs;
    const std::int64_t normalUs = delay.normalFrames * m_frameUs;
    const std::int64_t maxUs = delay.maxFrames * m_frameUs;
    arrivalUs = std::max(arrivalUs, m_sentArrivalUs);
    if (!advance(pts, true) || !m_anchored)
        anchor(arrivalUs + minUs, m_position);
    std::int64_t due = m_anchorUs + elapsedUs(m_position, 0);
    if (due < arrivalUs) {
        anchor(arrivalUs + minUs, m_position);
        due = m_anchorUs;
    } else if (due - arrivalUs > maxUs) {
        anchor(arrivalUs + normalUs, m_position);
        due = m_anchorUs;
    }
    const std::int64_t excess = due - arrivalUs - minUs;
    if (excess > 0) {
        // Moving the anchor passes the gain on to later pictures: with no minimum and a wait of
        // 40000 us, this one and those after it come 5000 us earlier.
        m_anchorUs -= excess / 8;
        due -= excess / 8;
    }
    m_lastDueUs = due;
    return due;
}

std::int64_t PresentationClock::playbackDue(std::int64_t nowUs, std::uint32_t pts, int speedStep)
{
    // Pictures shown in order: the frames set aside next begin an order of their own.
    m_orderStarted = false;
    return schedule(nowUs, pts, speedStep, true);
}

std::int64_t PresentationClock::schedule(std::int64_t nowUs, std::uint32_t pts, int speedStep, bool inOrder)
{
    speedStep = std::clamp(speedStep, kMinSpeedStep, kMaxSpeedStep);
    const std::int64_t previous = m_position;
    if (!advance(pts, inOrder) || !m_anchored) {
        anchor(nowUs, m_position);
        m_anchorSpeed = speedStep;
    } else if (speedStep != m_anchorSpeed) {
        // Anchoring at the previous picture applies the new speed to the new step alone: after a
        // picture due at 1000000, 3600 ticks at step 1 give 1020000.
        anchor(m_lastDueUs, previous);
        m_anchorSpeed = speedStep;
    }
    std::int64_t due = m_anchorUs + elapsedUs(m_position, speedStep);
    if (due < nowUs) {
        anchor(nowUs, m_position);
        due = nowUs;
    }
    m_lastDueUs = due;
    return due;
}

std::int64_t PresentationClock::playbackDueInDecodeOrder(std::int64_t nowUs, std::uint32_t pts, int speedStep,
                                                         const std::uint8_t *unit, std::size_t size, bool h265)
{
    if (!m_orderStarted) {
        m_orderStarted = true;
        m_order.restart();
        m_orderTicks = 0;
    } else {
        m_orderTicks += std::int32_t(pts - m_orderLastPts);
    }
    m_orderLastPts = pts;
    const calvane::PictureOrder::Step step = m_order.take(m_orderTicks, unit, size, h265);
    // Skipping advance leaves m_lastPts at the latest stamp, so the next forward step is measured
    // from there.
    if (m_started && m_anchored && step == calvane::PictureOrder::Step::Reordered)
        return m_lastDueUs;
    return schedule(nowUs, pts, speedStep, false);
}

std::int64_t PresentationClock::restart(std::int64_t nowUs, int speedStep)
{
    anchor(nowUs, m_position);
    m_anchorSpeed = std::clamp(speedStep, kMinSpeedStep, kMaxSpeedStep);
    m_lastDueUs = nowUs;
    return nowUs;
}

} // namespace orvex::playsdk
