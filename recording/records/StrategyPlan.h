#pragma once

#include <QMetaType>
#include <QString>

#include <array>

// One recording period of a day, in seconds since local midnight; [0, 86400] is the
// whole day. [0, 0] is an unused slot and covers nothing; any other segment covers
// start <= s <= end, both ends included.
struct PlanSegment
{
    int start = 0;
    int end = 0;

    bool isEmpty() const { return start == 0 && end == 0; }
    bool covers(int secondOfDay) const
    {
        return !isEmpty() && start <= secondOfDay && secondOfDay <= end;
    }
    bool operator==(const PlanSegment &o) const { return start == o.start && end == o.end; }
    bool operator!=(const PlanSegment &o) const { return !(*this == o); }
};

// The weekly schedule of a strategy: 7 days (0 = Sunday ... 6 = Saturday) of 8
// independent segments each, all [0, 0] when constructed. A day records at a moment
// any of its segments covers; overlaps and order do not matter.
struct StrategyPlan
{
    static constexpr int DayCount = 7;
    static constexpr int SegmentCount = 8;

    std::array<std::array<PlanSegment, SegmentCount>, DayCount> days{};

    // day 0 = Sunday; a day outside 0-6 is never covered.
    bool covers(int day, int secondOfDay) const;
    bool isEmpty() const;

    bool operator==(const StrategyPlan &o) const { return days == o.days; }
    bool operator!=(const StrategyPlan &o) const { return !(*this == o); }
};

Q_DECLARE_METATYPE(StrategyPlan)

// The stored form of a plan: compact JSON, an array of 7 days, each an array of 8
// [start,end] pairs, Sunday first, no whitespace.
QString planToJson(const StrategyPlan &plan);

// Reads the stored form back. Never fails: text that is empty, not JSON or not an
// array gives the all-zero plan; entries beyond 7 days, 8 segments or 2 values are
// ignored, missing ones stay 0, and a value that is not a whole number reads as 0.
StrategyPlan planFromJson(const QString &text);
