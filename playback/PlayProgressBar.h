#pragma once

#include "SearchRecordParam.h"

#include <QDate>
#include <QFrame>
#include <QList>

#include <array>
#include <memory>

namespace Ui {
class PlayProgressBar;
}

// The 24-hour scale of the playback pages: the recorded spans of one day as coloured
// bars, zoomed with the wheel from the whole day down to one second a pixel, panned by
// dragging, with the time under the pointer and the play position as a thin marker. A
// double click chooses a time (selectedTime) and says so. The pages set the spans, the
// day and the kinds to draw directly and call update(). GUI thread only.
class PlayProgressBar : public QFrame
{
    Q_OBJECT

public:
    // The scale starts this far from the left edge; as much stays free on the right.
    static constexpr int kMargin = 24;
    static constexpr int kZoomSteps = 7;

    PlayProgressBar(bool flag, QWidget *parent = nullptr);
    ~PlayProgressBar() override;

    // Moves the play marker to the time of day of time (seconds since the epoch).
    void setCurrentTime(int time);
    // Puts the play marker at the left end of the scale.
    void resetCurrentMarker();

    int pixelToSeconds(int p) const;
    int secondsToPixel(int s) const;
    static float remainderOf(float a, float b);
    bool isWholeDay() const { return secondsPerPixel == zoomSteps[0]; }

    std::array<QList<OrvexClient_SearchRecord_Param>, 1> recordLists;
    int firstRow = 0;
    int beginSecond = 0;
    int endSecond = 86399;
    bool showOrdinary = false;
    bool showMotion = false;
    bool showAlarm = false;
    bool showIntelligent = false;
    int selectedTime = 0;
    QDate day;
    std::unique_ptr<Ui::PlayProgressBar> ui;
    int rowCount = 1;
    int barWidth = 0;
    int barHeight = 0;
    int labelWidth = 0;
    int labelHeight = 0;
    int markerWidth = 1;
    int markerHeight = 0;
    int rowHeight = 0;
    float tickSpacing = 0;
    int viewStart = 0;
    float secondsPerPixel = 120;
    std::array<float, kZoomSteps> zoomSteps{{120, 60, 30, 15, 10, 5, 1}};
    int pointerX = 0;
    int currentX = 0;
    bool dragging = false;
    int dragLastX = 0;

    // The fill of a span of that record type with the kinds shown now; an invalid colour
    // paints nothing.
    QColor spanColour(int recordType) const;

signals:
    void sig_dbclicked();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    void placeCurrentMarker();
};
