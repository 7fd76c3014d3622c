/*
 * Turns rule and result frames into line segments, boxes and count texts scaled to the drawing
 * area, and hands them to the configured callbacks. Segments stay until the next rule frame or
 * size change, while boxes and texts last until they are drawn or the next result frame replaces
 * them. Result blocks put alarms on segments with the same rule id, and each result frame walked
 * to its end advances the blinking of those segments. The sizes must be set before parsing,
 * because coordinates are scaled as they are stored. Face pictures take a separate path that hands
 * parts of the frame to a callback and stores no boxes.
 */
#include "SmartDetectionBrush.h"

#include "Diagnostics.h"

namespace velumark::MavoSmartDetBrush {

namespace {

// Where a rule block keeps its arrow set, point count and point list offset.
struct RuleLayout
{
    // These offsets count from the block's header. The point count directly follows the 164-byte
    // arrow set, as in 108 + 164 = 272 for type 1, and the list offset comes 4 bytes later.
    std::uint32_t arrowSet;
    std::uint32_t pointCount;
    std::uint32_t pointList;
};

bool ruleLayout(std::int32_t type, RuleLayout &out)
{
    switch (type) {
    case 1: out = {108, 272, 276}; return true;
    case 2: out = {60, 224, 228}; return true;
    case 3:
    case 4: out = {36, 200, 204}; return true;
    default: return false;
    }
}

// Type 7 blocks may carry any of these three statuses, where the other handled types go on to
// their contents only with 0.
bool isCaptureStatus(std::int32_t status)
{
    return status == 0 || status == 100 || status == 200;
}

std::uint32_t scoreColor(std::int32_t score)
{
    return score >= kHighScore ? kColorGreen : kColorRed;
}

} // namespace

// Each drawing callback may be null; that kind of drawing is then skipped.
RtspSmartDetectionBrush::RtspSmartDetectionBrush(const SmartBrushConfig &config)
    : m_drawLine(config.drawLine), m_drawRect(config.drawRect), m_drawText(config.drawText),
      m_drawContext(config.drawContext)
{
}

void RtspSmartDetectionBrush::setSizes(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                                       std::uint32_t sourceHeight)
{
    // Unchanged sizes must leave the rules alone, since clearing them would also lose their alarm
    // countdowns.
    if (areaWidth == m_areaWidth && areaHeight == m_areaHeight && sourceWidth == m_sourceWidth
        && sourceHeight == m_sourceHeight)
        return;
    // The stored segments are already scaled to the old area, so they are dropped, and no rule is
    // drawn until parseRules runs again.
    m_rules.clear();
    m_areaWidth = areaWidth;
    m_areaHeight = areaHeight;
    m_sourceWidth = sourceWidth;
    m_sourceHeight = sourceHeight;
}

// The old segments go first, along with their alarm state, so a broken frame leaves just the
// segments read before the break, and an empty one leaves none.
void RtspSmartDetectionBrush::parseRules(const std::uint8_t *data, std::size_t length)
{
    m_rules.clear();
    const FrameReader frame(data, length);
    walkBlocks(frame, [&](const SmartDataBlock &block) { return parseRuleBlock(frame, block); });
}

// A block with another type or a nonzero status is passed over, while one whose fixed fields run
// out of the frame ends the walk. Segments from earlier blocks are kept in both cases.
Visit RtspSmartDetectionBrush::parseRuleBlock(const FrameReader &frame, const SmartDataBlock &block)
{
    RuleLayout layout{};
    if (block.status != 0 || !ruleLayout(block.type, layout))
        return Visit::Continue;

    SmartArrowSet arrowSet;
    if (!readArrowSet(frame, block.offset + layout.arrowSet, arrowSet))
        return Visit::End;
    const std::uint32_t mask = arrowSet.mask;
    const SmartPoint *arrow = arrowSet.points;
    std::int32_t count = 0;
    std::uint32_t listOffset = 0;
    // All fixed fields are read before the first segment is added, so a block cut short within
    // them contributes nothing.
    if (!frame.i32(block.offset + layout.pointCount, count) || !frame.u32(block.offset + layout.pointList, listOffset))
        return Visit::End;

    // Arrow segments are stored with kind 1, those of the point list below with kind 0.
    if ((mask & 1u) && (mask & 2u))
        addSegment(arrow[0], arrow[1], 1, block.ruleId);
    for (int i = 0; i <= 5; ++i) {
        if (mask & (1u << i))
            addSegment(arrow[0], arrow[i], 1, block.ruleId);
    }
    for (int i = 6; i <= 9; ++i) {
        if (mask & (1u << i))
            addSegment(arrow[1], arrow[i], 1, block.ruleId);
    }

    const SmartList list = readList(frame, listOffset, count, kPointSize);
    // An unusable point list costs only the outline: the arrow is already stored and the next
    // block is still read.
    if (!list.usable)
        return Visit::Continue;
    SmartPoint previous;
    SmartPoint first;
    for (std::int32_t i = 0; i < list.count; ++i) {
        SmartPoint point;
        // The result needs no check because readList has already shown that every record lies in
        // the frame.
        readPoint(frame, list.first + std::uint64_t(i) * kPointSize, point);
        if (i == 0)
            first = point;
        else
            addSegment(previous, point, 0, block.ruleId);
        previous = point;
    }
    const bool closed = block.type == 3 || block.type == 4;
    // Types 3 and 4 join the last point back to the first, so four points give four segments,
    // against three for types 1 and 2. A single point gives a segment of no length.
    if (closed && list.count > 0)
        addSegment(previous, first, 0, block.ruleId);
    return Visit::Continue;
}

void RtspSmartDetectionBrush::addSegment(const SmartPoint &from, const SmartPoint &to, std::uint8_t kind,
                                         std::int32_t ruleId)
{
    // toReference divides by these ranges, so one zero at either end drops the whole segment.
    // Negative ranges pass, as that division is signed.
    if (from.xRange == 0 || from.yRange == 0 || to.xRange == 0 || to.yRange == 0)
        return;
    sMavoSmartRule rule;
    rule.kind = kind;
    rule.ruleId = ruleId;
    rule.refStartX = toReference(from.x, from.xRange, kReferenceWidth);
    rule.refStartY = toReference(from.y, from.yRange, kReferenceHeight);
    rule.refEndX = toReference(to.x, to.xRange, kReferenceWidth);
    rule.refEndY = toReference(to.y, to.yRange, kReferenceHeight);
    // The area position is derived from the 16-bit reference value, not from the frame's value:
    // 250 of 1000 becomes 480 of 1920, then 320 in an area 1280 wide.
    rule.startX = referenceToArea(rule.refStartX, m_areaWidth, kReferenceWidth);
    rule.startY = referenceToArea(rule.refStartY, m_areaHeight, kReferenceHeight);
    rule.endX = referenceToArea(rule.refEndX, m_areaWidth, kReferenceWidth);
    rule.endY = referenceToArea(rule.refEndY, m_areaHeight, kReferenceHeight);
    m_rules.push_back(rule);
}

// Applies to every segment of the rule, and a repeated alarm restarts the countdown. The colour is
// not touched here; it follows at the next blink step.
void RtspSmartDetectionBrush::markAlarm(std::int32_t ruleId, bool alarmed)
{
    for (sMavoSmartRule &rule : m_rules) {
        if (rule.ruleId == ruleId)
            rule.countdown = alarmed ? kAlarmCountdown : 0;
    }
}

// Takes a step once every kBlinkPeriod calls, and calls made while there are no rules do not
// count.
void RtspSmartDetectionBrush::blink()
{
    if (m_rules.empty())
        return;
    if (++m_blinkCounter % kBlinkPeriod != 0)
        return;
    m_blinkCounter = 0;
    for (sMavoSmartRule &rule : m_rules) {
        if (rule.countdown > 0)
            --rule.countdown;
        // The countdown is lowered before this test, so the step that reaches 0 already restores
        // green. From green with a countdown of 3, the steps give red, green and green.
        if (rule.countdown > 0)
            rule.color = rule.color == kColorGreen ? kColorRed : kColorGreen;
        else
            rule.color = kColorGreen;
    }
}

// Leaves the segments in place, so it can run at every paint between two rule frames.
void RtspSmartDetectionBrush::drawRules() const
{
    if (!m_drawLine)
        return;
    for (const sMavoSmartRule &rule : m_rules) {
        m_drawLine(m_drawContext, packPoint(rule.startX, rule.startY), packPoint(rule.endX, rule.endY), m_areaWidth,
                   m_areaHeight, m_sourceWidth, m_sourceHeight, rule.color);
    }
}

// Results of the previous frame are discarded even if they were never drawn.
void RtspSmartDetectionBrush::parseResults(const std::uint8_t *data, std::size_t length)
{
    m_texts.clear();
    m_results.clear();
    const FrameReader frame(data, length);
    const WalkResult walk =
        walkBlocks(frame, [&](const SmartDataBlock &block) { return parseResultBlock(frame, block); });
    // A frame that breaks off does not advance the blinking. One that announces no blocks counts
    // as complete and does.
    if (walk == WalkResult::Complete)
        blink();
}

Visit RtspSmartDetectionBrush::parseResultBlock(const FrameReader &frame, const SmartDataBlock &block)
{
    // Field offsets below count from the block header and include its 20 bytes, whereas the list
    // offsets read from the block count from the start of the frame.
    const std::uint64_t b = block.offset;
    switch (block.type) {
    case 1: {
        if (block.status != 0)
            return Visit::Continue;
        mavo_gui_smart_msg_result text;
        std::int32_t alarm = 0, x = 0, xRange = 0, y = 0, yRange = 0;
        if (!frame.i32(b + 28, text.showTotal) || !frame.i32(b + 32, text.showFlow)
            || !frame.i32(b + 36, text.firstTotal) || !frame.i32(b + 40, text.firstFlow)
            || !frame.i32(b + 44, text.secondTotal) || !frame.i32(b + 48, text.secondFlow)
            || !frame.i32(b + 52, alarm) || !frame.i32(b + 56, x) || !frame.i32(b + 60, xRange)
            || !frame.i32(b + 64, y) || !frame.i32(b + 68, yRange))
            return Visit::End;
        text.ruleId = block.ruleId;
        text.type = 1;
        // A text without usable ranges is still stored and passed to the callback; only this
        // branch gives it a position and sets shown to 1.
        if (xRange > 0 && yRange > 0) {
            text.shown = 1;
            text.x = scaleDirect(x, m_areaWidth, xRange);
            text.y = scaleDirect(y, m_areaHeight, yRange);
        }
        m_texts.push_back(text);
        // This is the one block type that can also clear an alarm; the others can only raise it.
        markAlarm(block.ruleId, alarm != 0);
        return Visit::Continue;
    }
    case 2:
    case 3:
    case 4: {
        // The mark needs nothing of the payload: a block cut short still alarms its rule.
        markAlarm(block.ruleId, true);
        if (block.status != 0)
            return Visit::Continue;
        std::int32_t count = 0;
        std::uint32_t listOffset = 0;
        // Types 3 and 4 keep the count 4 bytes further on than type 2; in all three the list
        // offset follows it directly.
        const std::uint64_t countAt = block.type == 2 ? 24 : 28;
        if (!frame.i32(b + countAt, count) || !frame.u32(b + countAt + 4, listOffset))
            return Visit::End;
        const SmartList list = readList(frame, listOffset, count, kTargetRectSize);
        // Only a missing magic is handled here. A list that has it but a negative count or records
        // beyond the frame is dropped without a message by addTargetBoxes.
        if (!list.hasMagic) {
            if (block.type == 2)
                reportMissingMagic();
            return Visit::Continue;
        }
        addTargetBoxes(frame, list, block.type);
        return Visit::Continue;
    }
    case 7: {
        if (!isCaptureStatus(block.status))
            return Visit::Continue;
        m_status = block.status;
        std::int32_t count = 0, pictureSize = 0;
        std::uint32_t listOffset = 0;
        if (!frame.i32(b + 20, count) || !frame.u32(b + 24, listOffset) || !frame.i32(b + 36, pictureSize))
            return Visit::End;
        const SmartList list = readList(frame, listOffset, count, kCaptureRecordSize);
        // Boxes come only from blocks without a picture. captureFaces treats the two the other way
        // round: it delivers blocks with a picture and answers false at one without.
        if (list.hasMagic && pictureSize == 0)
            addCaptureBoxes(frame, list, 7);
        return Visit::Continue;
    }
    case 18: {
        // The alarm is raised before the status is looked at, so a block that yields no boxes
        // still marks its rule.
        markAlarm(block.ruleId, true);
        if (block.status != 0)
            return Visit::Continue;
        std::int32_t count = 0;
        std::uint32_t listOffset = 0;
        if (!frame.i32(b + 20, count) || !frame.u32(b + 24, listOffset))
            return Visit::End;
        const SmartList list = readList(frame, listOffset, count, kCaptureRecordSize);
        if (!list.hasMagic) {
            reportMissingMagic();
            return Visit::Continue;
        }
        addCaptureBoxes(frame, list, 18);
        return Visit::Continue;
    }
    default:
        return Visit::Continue;
    }
}

void RtspSmartDetectionBrush::addTargetBoxes(const FrameReader &frame, const SmartList &list, std::int32_t type)
{
    if (!list.usable)
        return;
    for (std::int32_t i = 0; i < list.count; ++i) {
        SmartTargetRect r;
        readTargetRect(frame, list.first + std::uint64_t(i) * kTargetRectSize, r);
        // A range of zero or below drops this rectangle alone; the rest of the list is still read.
        if (r.xRange <= 0 || r.yRange <= 0 || r.widthRange <= 0 || r.heightRange <= 0)
            continue;
        sMavoSmartResult box;
        box.color = kColorBlack;
        box.kind = 1;
        box.resultType = type;
        box.refX = toReference(r.x, r.xRange, kReferenceWidth);
        box.refY = toReference(r.y, r.yRange, kReferenceHeight);
        box.refWidth = toReference(r.width, r.widthRange, kReferenceWidth);
        box.refHeight = toReference(r.height, r.heightRange, kReferenceHeight);
        box.left = referenceToArea(box.refX, m_areaWidth, kReferenceWidth);
        box.top = referenceToArea(box.refY, m_areaHeight, kReferenceHeight);
        // The width is scaled by itself and then added to the left edge: a left of 320 and a width
        // of 200 in 1000 give 384 of 1920, then 256, so right is 576. The sum is cut to 16 bits.
        box.right = std::uint16_t(box.left + referenceToArea(box.refWidth, m_areaWidth, kReferenceWidth));
        box.bottom = std::uint16_t(box.top + referenceToArea(box.refHeight, m_areaHeight, kReferenceHeight));
        m_results.push_back(box);
    }
}

// Scales straight to the area without the reference step, leaving the box's reference fields
// unset. Rounding can therefore differ from addTargetBoxes: 1 of 1000 in an area 1280 wide gives 1
// here, but 0 by way of 1920.
void RtspSmartDetectionBrush::addCaptureBoxes(const FrameReader &frame, const SmartList &list, std::int32_t type)
{
    if (!list.usable)
        return;
    for (std::int32_t i = 0; i < list.count; ++i) {
        SmartCaptureRecord r;
        readCaptureRecord(frame, list.first + std::uint64_t(i) * kCaptureRecordSize, r);
        if (r.xRange <= 0 || r.yRange <= 0 || r.widthRange <= 0 || r.heightRange <= 0)
            continue;
        sMavoSmartResult box;
        box.color = scoreColor(r.score);
        box.kind = 1;
        box.resultType = type;
        box.left = scaleDirect(r.x, m_areaWidth, r.xRange);
        box.top = scaleDirect(r.y, m_areaHeight, r.yRange);
        box.right = std::uint16_t(box.left + scaleDirect(r.width, m_areaWidth, r.widthRange));
        box.bottom = std::uint16_t(box.top + scaleDirect(r.height, m_areaHeight, r.heightRange));
        m_results.push_back(box);
    }
}

// Walks type 7 blocks and returns false on meeting another type, or a listed block without records
// or picture. Empty and broken frames give true. Earlier blocks may already have reached the
// callback when the answer is false.
bool RtspSmartDetectionBrush::captureFaces(const std::uint8_t *data, std::size_t length, int user,
                                           SmartFacePicCallback callback, bool deliver)
{
    const FrameReader frame(data, length);
    bool consumed = true;
    const WalkResult walk = walkBlocks(frame, [&](const SmartDataBlock &block) {
        if (block.type != 7) {
            consumed = false;
            return Visit::End;
        }
        // An unaccepted status ends the walk here, whereas parseResultBlock passes over such a
        // block and goes on.
        if (!isCaptureStatus(block.status)) {
            consumed = true;
            return Visit::End;
        }
        m_status = block.status;
        const std::uint64_t b = block.offset;
        std::int32_t count = 0, listSize = 0, pictureSize = 0;
        std::uint32_t listOffset = 0, pictureOffset = 0;
        if (!frame.i32(b + 20, count) || !frame.u32(b + 24, listOffset) || !frame.i32(b + 28, listSize)
            || !frame.u32(b + 32, pictureOffset) || !frame.i32(b + 36, pictureSize)) {
            consumed = true;
            return Visit::End;
        }
        const SmartList list = readList(frame, listOffset, count, kCaptureRecordSize);
        // A block whose list lacks its magic is passed over without changing the answer.
        if (!list.hasMagic)
            return Visit::Continue;
        if (count == 0 || pictureSize == 0) {
            consumed = false;
            return Visit::End;
        }
        // The callback reads both areas without knowing the frame: they must lie in it.
        const bool areasValid = listSize >= 4 && pictureSize >= 4 && frame.contains(listOffset, std::uint32_t(listSize))
            && frame.contains(pictureOffset, std::uint32_t(pictureSize));
        // Pointers and sizes both skip the first 4 bytes of each area, which in the list are its
        // magic: a list size of 132 hands over 128 bytes, two records. The pointers lead into the
        // caller's buffer, so they last no longer than it does. The return value is the same
        // whether or not the callback runs.
        if (deliver && areasValid && callback && user != 0) {
            callback(frame.data() + pictureOffset + 4, pictureSize - 4, frame.data() + listOffset + 4, listSize - 4,
                     user);
        }
        return Visit::Continue;
    });
    if (walk == WalkResult::BadBlock)
        return true;
    return consumed;
}

void RtspSmartDetectionBrush::drawResults()
{
    if (m_drawText) {
        for (const mavo_gui_smart_msg_result &t : m_texts) {
            // The argument order differs from the block's: showFlow comes before showTotal, and
            // the second pair before the first. All are plain integers, so a swap would compile
            // unnoticed.
            m_drawText(m_drawContext, packPoint(t.x, t.y), m_areaWidth, m_areaHeight, m_sourceWidth, m_sourceHeight,
                       t.ruleId, t.shown, t.type, t.showFlow, t.showTotal, t.secondTotal, t.secondFlow, t.firstTotal,
                       t.firstFlow);
        }
    }
    if (m_drawRect) {
        for (const sMavoSmartResult &box : m_results) {
            m_drawRect(m_drawContext, packPoint(box.left, box.top), packPoint(box.right, box.bottom), m_areaWidth,
                       m_areaHeight, m_sourceWidth, m_sourceHeight, box.color);
        }
    }
    // Both lists are emptied even when a callback is null, so a second call draws nothing until
    // parseResults has run again.
    m_texts.clear();
    m_results.clear();
}

} // namespace velumark::MavoSmartDetBrush
