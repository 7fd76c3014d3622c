/*
 * Pairs queued result frames with the picture on screen and draws a port's overlay. Incoming
 * frames are copied under a lock; draw() later parses pending rules, asks the player for the
 * played time stamp and searches the queue for a match. The match goes to the brush, whose status
 * then picks the matching method for the next paint. Rules and results have separate locks, which
 * draw() takes one after the other, not nested.
 */
#include "SmartPlayerFrame.h"

#include "Diagnostics.h"
#include "PlaySdk.h"
#include "SmartDrawOps.h"

#include <cinttypes>
#include <cstdio>
#include <new>

namespace velumark {

namespace {

SmartBrushConfig drawOperations()
{
    SmartBrushConfig config;
    config.drawLine = &drawLine;
    config.drawRect = &drawRect;
    config.drawText = &drawText;
    config.drawContext = nullptr;
    return config;
}

// A side of 4 pixels or less has no room for the margin and is drawn as it is.
std::uint32_t areaSide(int outputSide)
{
    return outputSide > 4 ? std::uint32_t(outputSide - 4) : std::uint32_t(outputSide);
}

} // namespace

Smart_PlayerFrame::Smart_PlayerFrame() : m_brush(drawOperations())
{
    m_ruleLock.create();
    m_queueLock.create();
}

Smart_PlayerFrame::~Smart_PlayerFrame()
{
    m_ruleLock.destroy();
    m_queueLock.destroy();
}

// Parsing waits for draw(), which knows the sizes the rules are scaled to; a newer frame replaces
// one still pending.
void Smart_PlayerFrame::takeRules(const std::uint8_t *frame, std::size_t length)
{
    SmartLockGuard guard(m_ruleLock);
    try {
        m_pendingRules.assign(frame, frame + length);
        m_rulesPending = true;
    } catch (const std::bad_alloc &) {
        // Dropped; the rules held so far stay drawn.
    }
}

void Smart_PlayerFrame::queueResults(const std::uint8_t *frame, std::size_t length)
{
    if (length == 0)
        return;
    SmartLockGuard guard(m_queueLock);
    try {
        // The copy is made before older slots go, so failing to allocate it costs no queued frame.
        Slot slot;
        slot.frame.assign(frame, frame + length);
        while (m_queue.size() >= kMaxQueuedResults)
            m_queue.pop_front();
        m_queue.push_back(std::move(slot));
    } catch (const std::bad_alloc &) {
    }
}

std::size_t Smart_PlayerFrame::queuedSlots()
{
    SmartLockGuard guard(m_queueLock);
    return m_queue.size();
}

std::size_t Smart_PlayerFrame::heldFrames()
{
    SmartLockGuard guard(m_queueLock);
    std::size_t held = 0;
    for (const Slot &slot : m_queue)
        held += slot.frame.empty() ? 0 : 1;
    return held;
}

void Smart_PlayerFrame::draw(int port, void *dc, int outputWidth, int outputHeight, int sourceWidth,
                             int sourceHeight, bool targetsOn, SmartFacePicCallback callback)
{
    if (outputWidth < 0 || outputHeight < 0 || sourceWidth < 0 || sourceHeight < 0)
        return;
    m_brush.setUserData(dc);
    // Sizes go in before the rules: a size change drops the segments, so the other order would
    // lose those just parsed.
    m_brush.setSizes(areaSide(outputWidth), areaSide(outputHeight), std::uint32_t(sourceWidth),
                     std::uint32_t(sourceHeight));
    {
        SmartLockGuard guard(m_ruleLock);
        if (m_rulesPending) {
            m_brush.parseRules(m_pendingRules.data(), m_pendingRules.size());
            m_rulesPending = false;
        }
    }

    // Held until the paint ends, face callbacks included, so queueResults() on another thread
    // waits that long.
    SmartLockGuard guard(m_queueLock);
    if (!targetsOn)
        return;
    std::uint32_t played = 0;
    R6_MP4Play_GetPlayedTimeStamp(port, &played);
    if (m_timingMode == kExactTimingStatus)
        matchExact(played, callback);
    else
        matchWindow(played, callback);
    m_brush.drawRules();
    if (!m_queue.empty())
        m_brush.drawResults();
}

bool Smart_PlayerFrame::passFaces(Slot &slot, SmartFacePicCallback callback)
{
    // A frame's pictures go to the host once, however often the frame is examined.
    const bool deliver = !slot.facesDelivered && callback && m_callbackUser != 0;
    const bool consumed = m_brush.captureFaces(slot.frame.data(), slot.frame.size(), m_callbackUser, callback, deliver);
    if (deliver)
        slot.facesDelivered = true;
    if (consumed)
        slot.frame = std::vector<std::uint8_t>();
    return consumed;
}

// Index 3 drops slots 0 to 2 and shifts the later ones, so callers must leave their loop at once.
// The current frame stays queued and can match again at the next paint.
void Smart_PlayerFrame::makeCurrent(std::size_t index)
{
    m_queue.erase(m_queue.begin(), m_queue.begin() + std::ptrdiff_t(index));
    const Slot &current = m_queue.front();
    m_brush.parseResults(current.frame.data(), current.frame.size());
    m_timingMode = m_brush.status();
}

// Relies on the queue being in time order, as the first frame later than the picture ends the
// search. With played at 0xFFFFFFF0 and a stamp of 5 the distance is 21, so that frame counts as
// later.
void Smart_PlayerFrame::matchExact(std::uint32_t played, SmartFacePicCallback callback)
{
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        Slot &slot = m_queue[i];
        if (slot.frame.empty() || passFaces(slot, callback))
            continue;
        const std::uint32_t stamp = FrameReader(slot.frame.data(), slot.frame.size()).timeStamp();
        if (stamp == played) {
            makeCurrent(i);
            return;
        }
        // Signed distance, so that a wrap of the 32-bit time stamp keeps the order.
        if (std::int32_t(stamp - played) > 0)
            return;
        // The emptied slot stays queued until makeCurrent() or a full queue removes it.
        slot.frame = std::vector<std::uint8_t>();
    }
}

// Takes the first frame inside the window, not the nearest. Unlike in matchExact(), a frame ahead
// of the picture does not end the search.
void Smart_PlayerFrame::matchWindow(std::uint32_t played, SmartFacePicCallback callback)
{
    const bool trace = debugTraceEnabled();
    for (std::size_t i = 0; i < m_queue.size(); ++i) {
        Slot &slot = m_queue[i];
        if (slot.frame.empty() || passFaces(slot, callback))
            continue;
        const FrameReader frame(slot.frame.data(), slot.frame.size());
        // 90 ticks make one millisecond: a difference of -9000 is -100 ms and matches, -27000 is
        // -300 ms and is dropped, and 27000 is 300 ms and stays queued.
        const std::int32_t distanceMs = std::int32_t(frame.timeStamp() - played) / 90;
        if (trace) {
            char line[256];
            const long long wallMs = (long long)frame.seconds() * 1000 + frame.microseconds() / 1000;
            std::snprintf(line, sizeof line, "smart_time_ms:%lld  video_time_ms:%lld\n", wallMs, (long long)played);
            debugTrace(line);
        }
        if (distanceMs > -kMatchWindowMs && distanceMs < kMatchWindowMs) {
            makeCurrent(i);
            if (trace)
                debugTrace("111111111111111111");
            return;
        }
        if (distanceMs < -kMatchWindowMs) {
            slot.frame = std::vector<std::uint8_t>();
            if (trace)
                debugTrace("222222222222222222");
            continue;
        }
        if (trace)
            debugTrace("33333333333333333");
    }
}

} // namespace velumark
