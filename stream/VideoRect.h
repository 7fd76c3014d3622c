#pragma once

#include <QJsonObject>

// A rectangle over the picture, each value a fraction of the picture's width (x, w) or
// height (y, h). A rectangle being dragged up or to the left has a negative size.
class VideoRect
{
public:
    VideoRect() = default;
    VideoRect(double x, double y, double w, double h);
    VideoRect(const VideoRect &other);
    virtual ~VideoRect();
    VideoRect &operator=(const VideoRect &other);

    // All four values 0: no rectangle.
    bool isNull() const;
    // Without area.
    bool isEmpty() const;
    // The same area with its top-left corner first and a positive size, cut to the
    // picture (0 to 1 both ways).
    VideoRect normalized() const;
    // {"X", "Y", "W", "H"}, as JSON doubles.
    QJsonObject toJson() const;

    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
};
