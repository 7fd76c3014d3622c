#pragma once

// What a port draws: rule segments from the last rule frame, boxes and counter texts
// from the last result frame, and the face pictures of result frames. Plain C++;
// all drawing goes through the operations of the SmartBrushConfig.

#include "SmartData.h"
#include "Velumark.h"

#include <cstdint>
#include <vector>

namespace velumark {

// Drawing operations. Sizes are area width, area height, source width, source height;
// positions are packed with x in the low and y in the high 16 bits; colours 0xRRGGBB.
// They return 0 when drawn and -1 when the arguments make drawing impossible.
using SmartDrawLineFn = int (*)(void *dc, std::uint32_t start, std::uint32_t end, std::uint32_t areaWidth,
                                std::uint32_t areaHeight, std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                                std::uint32_t color);
using SmartDrawRectFn = int (*)(void *dc, std::uint32_t leftTop, std::uint32_t rightBottom, std::uint32_t areaWidth,
                                std::uint32_t areaHeight, std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                                std::uint32_t color);
using SmartDrawTextFn = int (*)(void *dc, std::uint32_t position, std::uint32_t areaWidth, std::uint32_t areaHeight,
                                std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::int32_t ruleId,
                                std::int32_t shown, std::int32_t type, std::int32_t showFlow, std::int32_t showTotal,
                                std::int32_t secondTotal, std::int32_t secondFlow, std::int32_t firstTotal,
                                std::int32_t firstFlow);

struct SmartBrushConfig
{
    SmartDrawLineFn drawLine = nullptr;
    SmartDrawRectFn drawRect = nullptr;
    SmartDrawTextFn drawText = nullptr;
    void *drawContext = nullptr;
};

constexpr std::uint32_t kColorGreen = 0x00FF00;
constexpr std::uint32_t kColorRed = 0xFF0000;
constexpr std::uint32_t kColorBlack = 0x000000;
constexpr std::int32_t kHighScore = 400;
// Result parses between two blink steps.
constexpr int kBlinkPeriod = 10;
// Blink steps an alarm mark lasts.
constexpr std::uint32_t kAlarmCountdown = 2;

namespace MavoSmartDetBrush {

// One line of a rule: an edge of its outline (kind 0) or of its arrow (kind 1).
struct sMavoSmartRule
{
    std::uint32_t countdown = 0;
    std::uint8_t kind = 0;
    std::uint32_t color = kColorGreen;
    std::uint16_t refStartX = 0, refStartY = 0, refEndX = 0, refEndY = 0;
    std::int32_t ruleId = 0;
    std::uint16_t startX = 0, startY = 0, endX = 0, endY = 0;
};

// One outline box of a target or capture.
struct sMavoSmartResult
{
    std::uint32_t color = kColorBlack;
    std::int32_t kind = 1;
    std::int32_t resultType = 0;
    std::uint16_t refX = 0, refY = 0, refWidth = 0, refHeight = 0;
    std::uint16_t left = 0, top = 0, right = 0, bottom = 0;
};

// One counter text.
struct mavo_gui_smart_msg_result
{
    std::int32_t ruleId = 0;
    std::int32_t shown = 0;
    std::int32_t type = 1;
    std::int32_t showFlow = 0;
    std::int32_t showTotal = 0;
    std::int32_t secondTotal = 0;
    std::int32_t secondFlow = 0;
    std::int32_t firstTotal = 0;
    std::int32_t firstFlow = 0;
    std::uint16_t x = 0, y = 0;
};

class RtspSmartDetectionBrush
{
public:
    explicit RtspSmartDetectionBrush(const SmartBrushConfig &config);
    virtual ~RtspSmartDetectionBrush() = default;

    void setUserData(void *drawContext) { m_drawContext = drawContext; }
    // A change of any size drops the rule segments: they were scaled to the old area.
    void setSizes(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                  std::uint32_t sourceHeight);

    void parseRules(const std::uint8_t *frame, std::size_t length);
    void markAlarm(std::int32_t ruleId, bool alarmed);
    void blink();
    void drawRules() const;

    void parseResults(const std::uint8_t *frame, std::size_t length);
    // Hands the face pictures of the frame's capture blocks to the callback (one call
    // per block, only when deliver is set, a callback is given and user is not 0).
    // Returns true when the frame is consumed: it is not to be matched or drawn.
    bool captureFaces(const std::uint8_t *frame, std::size_t length, int user, SmartFacePicCallback callback,
                      bool deliver);
    void drawResults();
    int status() const { return m_status; }

    const std::vector<sMavoSmartRule> &rules() const { return m_rules; }
    const std::vector<sMavoSmartResult> &results() const { return m_results; }
    const std::vector<mavo_gui_smart_msg_result> &texts() const { return m_texts; }
    int blinkCounter() const { return m_blinkCounter; }

private:
    Visit parseRuleBlock(const FrameReader &frame, const SmartDataBlock &block);
    void addSegment(const SmartPoint &from, const SmartPoint &to, std::uint8_t kind, std::int32_t ruleId);
    Visit parseResultBlock(const FrameReader &frame, const SmartDataBlock &block);
    void addTargetBoxes(const FrameReader &frame, const SmartList &list, std::int32_t type);
    void addCaptureBoxes(const FrameReader &frame, const SmartList &list, std::int32_t type);

    std::vector<sMavoSmartRule> m_rules;
    std::vector<sMavoSmartResult> m_results;
    std::vector<mavo_gui_smart_msg_result> m_texts;
    SmartDrawLineFn m_drawLine;
    SmartDrawRectFn m_drawRect;
    SmartDrawTextFn m_drawText;
    void *m_drawContext;
    std::uint32_t m_sourceWidth = 0;
    std::uint32_t m_sourceHeight = 0;
    std::uint32_t m_areaWidth = 0;
    std::uint32_t m_areaHeight = 0;
    int m_blinkCounter = 0;
    int m_status = 0;
};

} // namespace MavoSmartDetBrush
} // namespace velumark
