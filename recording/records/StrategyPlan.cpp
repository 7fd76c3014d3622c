/*
 * Tests whether a weekly plan covers a moment, and converts plans to their stored JSON and back.
 * Writing emits unused slots too, so a segment keeps its position through a round trip. Reading
 * fills an all-zero plan entry by entry, so one bad entry leaves the others intact.
 */
#include "StrategyPlan.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>
#include <limits>

bool StrategyPlan::covers(int day, int secondOfDay) const
{
    if (day < 0 || day >= DayCount)
        return false;
    // A segment cannot wrap past midnight: [79200, 3600] matches no second, so 22:00 to 01:00
    // needs a segment on each of the two days.
    for (const PlanSegment &segment : days[size_t(day)]) {
        if (segment.covers(secondOfDay))
            return true;
    }
    return false;
}

bool StrategyPlan::isEmpty() const
{
    for (const auto &day : days) {
        for (const PlanSegment &segment : day) {
            if (!segment.isEmpty())
                return false;
        }
    }
    return true;
}

QString planToJson(const StrategyPlan &plan)
{
    QJsonArray week;
    for (const auto &day : plan.days) {
        QJsonArray segments;
        for (const PlanSegment &segment : day)
            segments.append(QJsonArray{segment.start, segment.end});
        week.append(segments);
    }
    return QString::fromUtf8(QJsonDocument(week).toJson(QJsonDocument::Compact));
}

namespace {

// A whole number that fits an int; anything else (text, 1.5, out of range) is 0.
int wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    // The range is checked before the cast, because converting a double that does not fit an int
    // is undefined.
    if (!std::isfinite(d) || d != std::floor(d)
        || d < double(std::numeric_limits<int>::min())
        || d > double(std::numeric_limits<int>::max()))
        return 0;
    return int(d);
}

} // namespace

StrategyPlan planFromJson(const QString &text)
{
    StrategyPlan plan;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return plan;

    const QJsonArray week = doc.array();
    for (int i = 0; i < week.size() && i < StrategyPlan::DayCount; ++i) {
        const QJsonArray day = week.at(i).toArray();
        for (int j = 0; j < day.size() && j < StrategyPlan::SegmentCount; ++j) {
            // A value that is not an array yields an empty one, leaving the slot [0, 0]. Each end
            // is read separately: ["x", 3600] becomes [0, 3600].
            const QJsonArray pair = day.at(j).toArray();
            PlanSegment &segment = plan.days[size_t(i)][size_t(j)];
            if (pair.size() > 0)
                segment.start = wholeNumber(pair.at(0));
            if (pair.size() > 1)
                segment.end = wholeNumber(pair.at(1));
        }
    }
    return plan;
}
