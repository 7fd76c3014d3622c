/*
 * Holds a rectangle in picture fractions as plain values; a drag may leave it with a negative size
 * or reaching past the picture, and normalized() returns a copy that lies within it.
 */
#include "VideoRect.h"

#include <algorithm>
#include <cmath>

namespace {

// A coordinate inside the picture; what is not a number counts as 0.
double inPicture(double v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

} // namespace

VideoRect::VideoRect(double x, double y, double w, double h) : x(x), y(y), w(w), h(h) {}

VideoRect::VideoRect(const VideoRect &other) = default;

VideoRect::~VideoRect() = default;

VideoRect &VideoRect::operator=(const VideoRect &other)
{
    x = other.x;
    y = other.y;
    w = other.w;
    h = other.h;
    return *this;
}

bool VideoRect::isNull() const
{
    return x == 0.0 && y == 0.0 && w == 0.0 && h == 0.0;
}

bool VideoRect::isEmpty() const
{
    return w == 0.0 || h == 0.0;
}

VideoRect VideoRect::normalized() const
{
    // Works on edges rather than on position and size, so that clamping cuts instead of shifting:
    // x 0.9 with w -1.2 has edges -0.3 and 0.9, which become left 0 and width 0.9.
    const double left = inPicture(std::min(x, x + w));
    const double right = inPicture(std::max(x, x + w));
    const double top = inPicture(std::min(y, y + h));
    const double bottom = inPicture(std::max(y, y + h));
    return VideoRect(left, top, right - left, bottom - top);
}

QJsonObject VideoRect::toJson() const
{
    return QJsonObject{{QStringLiteral("X"), x}, {QStringLiteral("Y"), y}, {QStringLiteral("W"), w},
                       {QStringLiteral("H"), h}};
}
