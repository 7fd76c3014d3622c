#pragma once

#include "SmartDetectionBrush.h"
#include "SmartMutex.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace velumark {

struct WND_DATA
{
    virtual ~WND_DATA() = default;
};

// Result frames waiting for their picture. Older ones go when the queue is full, so
// a port that is not painted, or whose pictures never catch up, cannot grow it.
constexpr std::size_t kMaxQueuedResults = 128;

// Matching within a window: frames this close to the picture (in ms) are drawn.
constexpr std::int32_t kMatchWindowMs = 200;
// The capture status that selects matching by exact time stamp.
constexpr int kExactTimingStatus = 100;

// The render state of one play port: the latest rule frame, the queue of result
// frames and the brush that draws them.
class Smart_PlayerFrame final : public WND_DATA
{
public:
    Smart_PlayerFrame();
    ~Smart_PlayerFrame() override;

    // Both take a copy; the caller keeps its buffer.
    void takeRules(const std::uint8_t *frame, std::size_t length);
    void queueResults(const std::uint8_t *frame, std::size_t length);
    void setCallbackUser(int user) { m_callbackUser = user; }
    int callbackUser() const { return m_callbackUser; }

    // Draws the port's overlay for the picture on screen. targetsOn is the port's
    // target switch; callback the process-wide face-picture callback.
    void draw(int port, void *dc, int outputWidth, int outputHeight, int sourceWidth, int sourceHeight,
              bool targetsOn, SmartFacePicCallback callback);

    // For tests and diagnostics.
    std::size_t queuedSlots();
    // Slots that still hold a frame.
    std::size_t heldFrames();
    int timingMode() const { return m_timingMode; }
    const MavoSmartDetBrush::RtspSmartDetectionBrush &brush() const { return m_brush; }

private:
    struct Slot
    {
        std::vector<std::uint8_t> frame; // empty once dropped
        bool facesDelivered = false;
    };

    bool passFaces(Slot &slot, SmartFacePicCallback callback);
    void matchExact(std::uint32_t played, SmartFacePicCallback callback);
    void matchWindow(std::uint32_t played, SmartFacePicCallback callback);
    void makeCurrent(std::size_t index);

    SmartMutex m_ruleLock;
    SmartMutex m_queueLock;
    std::deque<Slot> m_queue;
    std::vector<std::uint8_t> m_pendingRules;
    bool m_rulesPending = false;
    int m_callbackUser = 0;
    MavoSmartDetBrush::RtspSmartDetectionBrush m_brush;
    int m_timingMode = 0;
};

} // namespace velumark
