/*
 * Creates a zeroed week on the heap and releases it, leaving the pointer null.
 */
#include "PeriodDayRows.h"

std::unique_ptr<PeriodDayRows> newDayRows()
{
    return std::make_unique<PeriodDayRows>();
}

void freeDayRows(std::unique_ptr<PeriodDayRows> &rows)
{
    rows.reset();
}
