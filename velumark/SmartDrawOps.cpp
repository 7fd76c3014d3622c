/*
 * Draws the overlay's lines, boxes and counter texts on a device context that arrives as a void
 * pointer. The drawing operations resolve that pointer, unpack 16-bit positions and derive a pen
 * width or text cell from the ratio of drawing area to source picture. Pens, brushes and fonts are
 * selected only while an operation draws, and the previous objects go back in before the new ones
 * are destroyed.
 */
#include "SmartDrawOps.h"

#include "DeviceContext.h"
#include "TextCodec.h"

#include <algorithm>
#include <cstdio>

using namespace orvex::gdi;

namespace velumark {

namespace {

// The longest counter text has 58 characters, with four numbers of up to 11 characters each, so
// neither buffer cuts it.
constexpr int kTextBufferBytes = 1024;
constexpr int kWideBufferChars = 1024; // 2048 bytes
constexpr ColorRef kTextColor = 255;   // pure red
constexpr int kGb2312CharSet = 134;

std::uint16_t lowHalf(std::uint32_t packed) { return std::uint16_t(packed & 0xFFFFu); }
std::uint16_t highHalf(std::uint32_t packed) { return std::uint16_t(packed >> 16); }

// Returns null for a null pointer or an invalid context, which the callers turn into -1. The cast
// cannot check the type, so dc must really point to a DeviceContext.
DeviceContext *context(void *dc)
{
    auto *c = static_cast<DeviceContext *>(dc);
    return c && c->isValid() ? c : nullptr;
}

// Selects a solid pen of the computed width and the null brush for the scope, and
// puts the previous pen and brush back afterwards.
class OutlineScope
{
public:
    OutlineScope(DeviceContext &dc, int width, std::uint32_t color)
        : m_dc(dc), m_pen(PenStyle::Solid, width, toColorRef(color))
    {
        m_previousPen = m_dc.selectObject(&m_pen);
        m_previousBrush = m_dc.selectObject(nullBrush());
    }
    // This body runs before m_pen is destroyed, so the pen has left the context by then.
    ~OutlineScope()
    {
        m_dc.selectObject(m_previousBrush);
        m_dc.selectObject(m_previousPen);
    }
    OutlineScope(const OutlineScope &) = delete;
    OutlineScope &operator=(const OutlineScope &) = delete;

private:
    DeviceContext &m_dc;
    Pen m_pen;
    const GdiObject *m_previousPen;
    const GdiObject *m_previousBrush;
};

} // namespace

std::uint32_t penWidth(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                       std::uint32_t sourceHeight)
{
    if (areaWidth == 0 || areaHeight == 0 || sourceWidth == 0 || sourceHeight == 0)
        return 0;
    // One enlarged side is enough. An area of 1920 × 1080 over a source of 704 × 576 gives 2 × 2 =
    // 4 and 2 × 1 = 2, so the width is 4.
    if (areaWidth > sourceWidth || areaHeight > sourceHeight)
        return std::max(2 * (areaWidth / sourceWidth), 2 * (areaHeight / sourceHeight));
    return 1;
}

// The smaller the source is against the area, the fewer the columns. For an area of 1920 × 1080
// the first limits are 480 and 270, so a 704 × 576 source gets 9; a 176 × 144 source exceeds only
// the later height limit of 120 and gets 6.
std::uint32_t textColumns(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                          std::uint32_t sourceHeight)
{
    if (sourceWidth > areaWidth / 4 || sourceHeight > areaHeight / 4)
        return 9;
    if (sourceWidth > areaWidth / 9 || sourceHeight > areaHeight / 9)
        return 6;
    return 3;
}

TextCell textCell(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                  std::uint32_t sourceHeight)
{
    TextCell cell;
    const std::uint32_t columns = textColumns(areaWidth, areaHeight, sourceWidth, sourceHeight);
    const std::uint32_t rows = columns / 3 * 5;
    // With less than one source pixel per column or row, the divisions below would divide by zero,
    // so the cell stays invalid.
    if (sourceWidth < columns || sourceHeight < rows)
        return cell;
    // With 1920 × 1080 over 704 × 576, 9 columns and 15 rows give 1920 / 78 = 24 and 1080 / 38 =
    // 28.
    cell.width = areaWidth / (sourceWidth / columns);
    cell.height = areaHeight / (sourceHeight / rows);
    cell.valid = true;
    return cell;
}

std::uint32_t toColorRef(std::uint32_t color)
{
    return rgb((color >> 16) & 0xFFu, (color >> 8) & 0xFFu, color & 0xFFu);
}

int drawLine(void *dc, std::uint32_t start, std::uint32_t end, std::uint32_t areaWidth, std::uint32_t areaHeight,
             std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t color)
{
    DeviceContext *c = context(dc);
    if (!c)
        return -1;
    OutlineScope scope(*c, int(penWidth(areaWidth, areaHeight, sourceWidth, sourceHeight)), color);
    c->moveTo(lowHalf(start), highHalf(start));
    c->lineTo(lowHalf(end), highHalf(end));
    return 0;
}

int drawRect(void *dc, std::uint32_t leftTop, std::uint32_t rightBottom, std::uint32_t areaWidth,
             std::uint32_t areaHeight, std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t color)
{
    DeviceContext *c = context(dc);
    if (!c)
        return -1;
    const int x1 = lowHalf(leftTop), y1 = highHalf(leftTop);
    const int x2 = lowHalf(rightBottom), y2 = highHalf(rightBottom);
    if (x1 == x2 || y1 == y2)
        return -1;
    OutlineScope scope(*c, int(penWidth(areaWidth, areaHeight, sourceWidth, sourceHeight)), color);
    // The corners may come in any order; the smaller coordinates become left and top.
    c->rectangle(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2));
    return 0;
}

// The first values are printed before the second, although the parameters come the other way
// round: first flow 3 and second flow 5 give "flow:3/5".
int formatCounterText(char *buffer, std::size_t size, std::int32_t showFlow, std::int32_t showTotal,
                      std::int32_t secondTotal, std::int32_t secondFlow, std::int32_t firstTotal,
                      std::int32_t firstFlow)
{
    if (size == 0)
        return 0;
    buffer[0] = 0;
    int n = 0;
    if (showFlow && showTotal)
        n = std::snprintf(buffer, size, "flow:%d/%d total:%d/%d", firstFlow, secondFlow, firstTotal, secondTotal);
    else if (showFlow)
        n = std::snprintf(buffer, size, "flow:%d/%d", firstFlow, secondFlow);
    else if (showTotal)
        n = std::snprintf(buffer, size, "total:%d/%d", firstTotal, secondTotal);
    // snprintf returns the length the full text would need, or a negative value on failure, so the
    // result is held between 0 and what fits.
    return std::max(0, std::min(n, int(size) - 1));
}

int drawText(void *dc, std::uint32_t position, std::uint32_t areaWidth, std::uint32_t areaHeight,
             std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::int32_t ruleId, std::int32_t shown,
             std::int32_t type, std::int32_t showFlow, std::int32_t showTotal, std::int32_t secondTotal,
             std::int32_t secondFlow, std::int32_t firstTotal, std::int32_t firstFlow)
{
    DeviceContext *c = context(dc);
    if (!c || areaWidth == 0 || areaHeight == 0 || sourceWidth == 0 || sourceHeight == 0)
        return -1;
    // A hidden text is no failure, hence 0 and not -1.
    if (!shown || (!showFlow && !showTotal))
        return 0;

    char narrow[kTextBufferBytes];
    formatCounterText(narrow, sizeof narrow, showFlow, showTotal, secondTotal, secondFlow, firstTotal, firstFlow);
    char16_t wide[kWideBufferChars];
    const int written = multiByteToWide(narrow, -1, wide, kWideBufferChars);
    const int n = written > 0 ? written - 1 : 0; // without the terminating zero

    const TextCell cell = textCell(areaWidth, areaHeight, sourceWidth, sourceHeight);
    if (!cell.valid)
        return -1;
    // The box is four cells wider than the text. "flow:3/5" has 8 characters, so cells of 24 make
    // 288; at x = 1800 in an area 1920 wide the box moves left to 1632. Signed 64-bit values let a
    // box wider than the area start at a negative position instead of wrapping.
    const std::int64_t boxWidth = std::int64_t(n + 4) * cell.width;
    const std::int64_t boxHeight = cell.height;
    std::int64_t left = lowHalf(position);
    std::int64_t top = highHalf(position);
    if (left + boxWidth > areaWidth)
        left = std::int64_t(areaWidth) - boxWidth;
    if (top + boxHeight > areaHeight)
        top = std::int64_t(areaHeight) - boxHeight;

    LogFont lf;
    lf.height = int(cell.height);
    lf.width = int(cell.width);
    lf.weight = 400;
    lf.charSet = kGb2312CharSet;
    lf.quality = ProofQuality;
    lf.faceName = QString::fromUtf8("\xE5\xAE\x8B\xE4\xBD\x93"); // the Song typeface
    const Font font(lf);

    c->setBackgroundMode(BackgroundMode::Transparent);
    c->setTextColor(kTextColor);
    const GdiObject *previousFont = c->selectObject(&font);
    const QRect box(int(left), int(top), int(std::min<std::int64_t>(boxWidth, 1 << 20)),
                    int(std::min<std::int64_t>(boxHeight, 1 << 20)));
    c->drawText(wide, n, box, TextLeft);
    // The font is destroyed on return, so it has to leave the context first.
    c->selectObject(previousFont);
    return 0;
}

} // namespace velumark
