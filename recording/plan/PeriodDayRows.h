#pragma once

#include <array>
#include <memory>

// One half-hour cell of the weekly grid. `shown` is what is drawn and what the day's
// segments are built from; `committed` is where `shown` returns to while a drag is
// still moving, so the rectangle under the pointer can grow and shrink freely.
struct PeriodCell
{
    bool shown = false;
    bool committed = false;
};

// One recording period of a day in the editor, in seconds of the day. Only segment 0
// of a day carries that day's cells: cell c stands for [1800 c, 1800 (c + 1)); cell 48
// is never marked and closes every scan of a day.
struct PeriodSegment
{
    static constexpr int CellCount = 49;

    bool used = false;
    int start = 0;
    int end = 0;
    std::array<PeriodCell, CellCount> cells{};
};

// The whole week: 7 days (0 = Sunday) of 8 segments, fixed size so that a drag never
// allocates.
using PeriodDayRows = std::array<std::array<PeriodSegment, 8>, 7>;

// A fresh, all-zero set of day rows and its release.
std::unique_ptr<PeriodDayRows> newDayRows();
void freeDayRows(std::unique_ptr<PeriodDayRows> &rows);
