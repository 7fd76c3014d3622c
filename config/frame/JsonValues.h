#pragma once

#include <QJsonValue>

#include <cmath>
#include <limits>

// A device's member read as an integer: a missing member, or one that is not a whole
// number within int, reads as 0.
inline int jsonInt(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double d = value.toDouble();
    if (!std::isfinite(d) || std::trunc(d) != d || d < std::numeric_limits<int>::min()
        || d > std::numeric_limits<int>::max())
        return 0;
    return int(d);
}
