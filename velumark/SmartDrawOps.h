#pragma once

// The three drawing operations of the overlay, over the device context of a paint
// (an orvex::gdi::DeviceContext passed as void *). Each creates its pen or font,
// draws, selects the previous objects back and deletes what it created.

#include <cstdint>

namespace velumark {

// Line width for the ratio between drawing area and source picture.
std::uint32_t penWidth(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                       std::uint32_t sourceHeight);
// Columns of the counter-text grid (9, 6 or 3); its rows are columns / 3 × 5.
std::uint32_t textColumns(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                          std::uint32_t sourceHeight);

struct TextCell
{
    bool valid = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
TextCell textCell(std::uint32_t areaWidth, std::uint32_t areaHeight, std::uint32_t sourceWidth,
                  std::uint32_t sourceHeight);

// 0xRRGGBB to the drawing layer's 0x00BBGGRR.
std::uint32_t toColorRef(std::uint32_t rgb);

int drawLine(void *dc, std::uint32_t start, std::uint32_t end, std::uint32_t areaWidth, std::uint32_t areaHeight,
             std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t color);
int drawRect(void *dc, std::uint32_t leftTop, std::uint32_t rightBottom, std::uint32_t areaWidth,
             std::uint32_t areaHeight, std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::uint32_t color);
int drawText(void *dc, std::uint32_t position, std::uint32_t areaWidth, std::uint32_t areaHeight,
             std::uint32_t sourceWidth, std::uint32_t sourceHeight, std::int32_t ruleId, std::int32_t shown,
             std::int32_t type, std::int32_t showFlow, std::int32_t showTotal, std::int32_t secondTotal,
             std::int32_t secondFlow, std::int32_t firstTotal, std::int32_t firstFlow);

// The counter text as drawText writes it; empty when nothing is to be drawn.
int formatCounterText(char *buffer, std::size_t size, std::int32_t showFlow, std::int32_t showTotal,
                      std::int32_t secondTotal, std::int32_t secondFlow, std::int32_t firstTotal,
                      std::int32_t firstFlow);

} // namespace velumark
