/*
 * Maps one day onto the width of the widget and back. viewStart is the second at the left end of
 * the scale and secondsPerPixel the zoom; pixelToSeconds and secondsToPixel convert with these
 * two, counting pixels from the start of the scale, so ticks, spans and the play marker are placed
 * kMargin further right. A resize returns to the whole day and computes the row sizes painting
 * needs, the wheel and dragging change the view, and paintEvent draws from it. The play marker is
 * a child widget that follows currentX.
 */
#include "PlayProgressBar.h"

#include "ui_PlayProgressBar.h"

#include <QCursor>
#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace {

constexpr int kScaleTop = 30;
constexpr int kDaySeconds = 86400;

// Where a time lies on the bar of day: its time of day. A time of a later day is the
// day's end: a span that runs to the next day's first moment (a recording the next day
// goes on in) ends there, and a player that passes midnight stays at the end; a time of
// an earlier day is the day's start (a recorder's span begun the evening before).
int secondOfDay(int time, const QDate &day)
{
    // Taken as local time, like the day it is compared with. Without a valid day neither limit
    // applies and only the time of day counts: 13:20:05 gives 13 * 3600 + 20 * 60 + 5 = 48005.
    const QDateTime at = QDateTime::fromSecsSinceEpoch(time);
    if (day.isValid() && at.date() > day)
        return kDaySeconds;
    if (day.isValid() && at.date() < day)
        return 0;
    const QTime t = at.time();
    return t.hour() * 3600 + t.minute() * 60 + t.second();
}

} // namespace

PlayProgressBar::PlayProgressBar(bool, QWidget *parent)
    : QFrame(parent), ui(std::make_unique<Ui::PlayProgressBar>())
{
    ui->setupUi(this);
    // Without tracking, move events would come only while a button is held, and the time label
    // would not follow a free pointer.
    setMouseTracking(true);
    day = QDate::currentDate();
    // The markers are 1-px widgets; without an application style sheet they would not
    // show at all, so they carry a plain look of their own that the sheet may override.
    ui->labCurrent->setAttribute(Qt::WA_StyledBackground);
    ui->labBegin->setAttribute(Qt::WA_StyledBackground);
    ui->labEnd->setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#labCurrent{background:rgb(255,255,255);}"
                                 "#labTime{color:rgb(220,220,220);}"));
    // The label and the markers are child widgets lying over the scale; they let the mouse through
    // so that the bar still gets moves, presses and double clicks there.
    ui->labTime->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->labCurrent->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->labBegin->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui->labEnd->setAttribute(Qt::WA_TransparentForMouseEvents);
}

PlayProgressBar::~PlayProgressBar() = default;

int PlayProgressBar::pixelToSeconds(int p) const
{
    if (p < 0)
        return 0;
    // The result is not limited to the day, so callers have to cut it at kDaySeconds themselves.
    // At 30 s a pixel with the view starting at 36000, pixel 10 is second 36300, which is
    // 10:05:00.
    return int(float(p) * secondsPerPixel + float(viewStart));
}

int PlayProgressBar::secondsToPixel(int s) const
{
    if (s > kDaySeconds)
        s = kDaySeconds;
    // Anything before the view falls on pixel 0, while a second beyond the right edge gives a
    // pixel larger than the bar, which the caller must handle. At 60 s a pixel from 36000, second
    // 39600 is pixel 60.
    if (s < viewStart)
        return 0;
    return int(float(s - viewStart) / secondsPerPixel);
}

float PlayProgressBar::remainderOf(float a, float b)
{
    // The quotient is cut towards zero, so the rest has the sign of a: 130 by 60 leaves 130 - 2 *
    // 60 = 10. b must not be zero.
    return a - std::trunc(a / b) * b;
}

void PlayProgressBar::placeCurrentMarker()
{
    ui->labCurrent->setGeometry(kMargin + currentX, kScaleTop, markerWidth, markerHeight);
}

void PlayProgressBar::setCurrentTime(int time)
{
    currentX = secondsToPixel(secondOfDay(time, day));
    placeCurrentMarker();
    ui->labCurrent->show();
    if (currentX >= barWidth)
        update();
}

void PlayProgressBar::resetCurrentMarker()
{
    ui->labCurrent->setGeometry(kMargin, kScaleTop, markerWidth, markerHeight);
}

QColor PlayProgressBar::spanColour(int t) const
{
    // A span may carry several kinds. Ordinary gives the base colour, and the first shown kind
    // among motion, alarm and intelligent replaces it. Type 3 is orange while motion is shown and
    // green when only ordinary is; a span whose kinds are all hidden keeps an invalid colour.
    if (t == 0)
        return QColor();
    QColor colour;
    if ((t & 1) && showOrdinary)
        colour = QColor(98, 198, 89);
    if ((t & 2) && showMotion)
        colour = QColor(255, 170, 50);
    else if ((t & 4) && showAlarm)
        colour = QColor(238, 53, 48);
    else if (showIntelligent && (t & 0x3FFFF8))
        colour = QColor(131, 87, 197);
    return colour;
}

void PlayProgressBar::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    barWidth = width();
    barHeight = height();
    labelWidth = ui->labTime->width();
    labelHeight = ui->labTime->height();
    // At least 1, since a widget no wider than its two margins would otherwise lead to a division
    // by zero below.
    const int scale = qMax(1, barWidth - 2 * kMargin);
    tickSpacing = float(scale) / 24;
    viewStart = 0;
    secondsPerPixel = float(kDaySeconds) / float(scale);
    // The first zoom step depends on the width: 1488 px leave a scale of 1440 px, so 60 s a pixel.
    // isWholeDay compares the two floats for equality, so both must hold the very same value.
    zoomSteps[0] = secondsPerPixel;
    rowHeight = (barHeight - 30 - (2 * rowCount + 2)) / rowCount;
    markerWidth = ui->labCurrent->width();
    markerHeight = rowHeight + 2;
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(30, 30, 30));
    setPalette(p);
    setAutoFillBackground(true);
}

void PlayProgressBar::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    for (int i = 0; i < rowCount; ++i)
        painter.fillRect(0, kScaleTop + 22 * i, barWidth, 2, QColor(112, 119, 140));

    const bool wholeDay = isWholeDay();
    // The whole day has a tick for each hour. Zoomed in, ticks stand 60 px apart, so at 10 s a
    // pixel there is one every ten minutes.
    tickSpacing = wholeDay ? float(barWidth - 2 * kMargin) / 24 : 60;
    // How far, in pixels, the view starts after a tick. At 30 s a pixel a tick spans 1800 s, so a
    // view from second 2700 is 900 s past one and all ticks move 30 px to the left.
    const float phase = remainderOf(float(viewStart), secondsPerPixel * tickSpacing) / secondsPerPixel;
    QFont font = painter.font();
    font.setPixelSize(10);
    painter.setFont(font);
    painter.setPen(QColor(128, 128, 128));
    for (int j = 0; j <= 35; ++j) {
        const int p = int(std::lround(j * tickSpacing - phase));
        if (p < 0 || p > barWidth)
            continue;
        const int s = pixelToSeconds(p);
        if (s > kDaySeconds)
            break;
        painter.drawLine(kMargin + p, 22, kMargin + p, kScaleTop);
        const QString label = wholeDay ? QString::asprintf("%02d:%02d", j, 0)
                                       : QString::asprintf("%02d:%02d", s / 3600, s / 60 % 60);
        // Centred on its tick, but kept whole at either end of the bar.
        const int labelWidth = painter.fontMetrics().horizontalAdvance(label);
        painter.drawText(qBound(0, kMargin + p - labelWidth / 2, width() - labelWidth), 18, label);
    }

    painter.setPen(Qt::NoPen);
    for (int r = firstRow; r < firstRow + rowCount && r < int(recordLists.size()); ++r) {
        for (const OrvexClient_SearchRecord_Param &span : recordLists[size_t(r)]) {
            const int xs = secondsToPixel(secondOfDay(span.startTime, day));
            if (xs > barWidth)
                continue;
            const int xe = qMin(secondsToPixel(secondOfDay(span.endTime, day)), barWidth);
            const QColor colour = spanColour(span.recordType);
            if (!colour.isValid())
                continue;
            // The 2 px added keep a span visible when its start and end fall on the same pixel.
            painter.fillRect(kMargin + xs, 33 + 22 * (r - firstRow), xe - xs + 2, rowHeight - 2, colour);
        }
    }
    ui->labBegin->setGeometry(secondsToPixel(beginSecond), kScaleTop, markerWidth, markerHeight);
    ui->labEnd->setGeometry(secondsToPixel(endSecond), kScaleTop, markerWidth, markerHeight);
}

void PlayProgressBar::wheelEvent(QWheelEvent *event)
{
    const int x = event->position().toPoint().x();
    if (x < kMargin || x > barWidth)
        return;
    const int steps = event->angleDelta().y() / 8;
    // Both times are read before the zoom changes, because the same pixels mean other times
    // afterwards. The first fixes the new start of the view, the second puts the play marker back.
    const int pointerSecond = pixelToSeconds(pointerX);
    const int markerSecond = pixelToSeconds(currentX);
    // The last step equal to the zoom: at a width where the whole day is exactly 60 s a
    // pixel the first two steps are equal, and taking the first would never zoom in.
    int i = kZoomSteps;
    for (int k = kZoomSteps - 1; k >= 0; --k) {
        if (zoomSteps[size_t(k)] == secondsPerPixel) {
            i = k;
            break;
        }
    }
    // One event moves one zoom step however far the wheel turned.
    if (steps > 0) {
        if (i + 1 >= kZoomSteps)
            return;
        ++i;
    } else {
        if (i - 1 < 0)
            return;
        --i;
    }
    secondsPerPixel = zoomSteps[size_t(i)];
    // Keeps the time under the pointer where it is. With second 6000 at pixel 100, going to 30 s a
    // pixel gives (6000 / 30 - 100) * 30 = 3000, and pixel 100 is 3000 + 100 * 30 = 6000 again.
    viewStart = int((float(pointerSecond) / secondsPerPixel - float(pointerX)) * secondsPerPixel);
    if (viewStart < 0 || (isWholeDay() && viewStart > 0)) {
        // The view cannot begin before midnight, and the whole day has to begin there, so the
        // start becomes 0. The time then no longer lies under the pointer, and the cursor is moved
        // by the difference to meet it.
        const int shift = int(float(viewStart) / secondsPerPixel);
        ui->labTime->setGeometry(pointerX + shift, 0, labelWidth, labelHeight);
        QCursor::setPos(QCursor::pos() + QPoint(shift, 0));
        viewStart = 0;
    } else if (!isWholeDay()) {
        // Rounds the start down to a whole pixel's worth of seconds: 3010 at 30 s a pixel becomes
        // 3000.
        const float rest = remainderOf(float(viewStart), secondsPerPixel);
        if (rest != 0)
            viewStart -= int(rest);
    }
    currentX = secondsToPixel(markerSecond);
    placeCurrentMarker();
    update();
}

void PlayProgressBar::mouseMoveEvent(QMouseEvent *event)
{
    const int x = event->pos().x();
    if (x < kMargin || x > barWidth)
        return;
    pointerX = x - kMargin;
    int s = pixelToSeconds(pointerX);
    if (s > kDaySeconds) {
        s = kDaySeconds;
        pointerX = secondsToPixel(kDaySeconds);
    }
    QString text = QString::asprintf("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    if (text == QLatin1String("24:00:00"))
        text = QStringLiteral("23:59:59");
    ui->labTime->setText(text);
    if (pointerX + labelWidth > barWidth)
        pointerX = ui->labTime->x();
    ui->labTime->setGeometry(pointerX, 0, labelWidth, labelHeight);

    if (!dragging)
        return;
    const int d = x;
    if (d == dragLastX)
        return;
    // Dragging left shows later times and stops once the right edge reaches the day's end: 1000 px
    // at 30 s a pixel go no further than a start of 56400. The pointer position is still noted, so
    // that dragging back takes effect at once.
    if (d < dragLastX && float(viewStart) + float(barWidth) * secondsPerPixel >= kDaySeconds) {
        dragLastX = d;
        return;
    }
    const int v = int(float(dragLastX - d) * secondsPerPixel + float(viewStart));
    if (v < 0 || v > kDaySeconds) {
        viewStart = v < 0 ? 0 : kDaySeconds;
        dragLastX = d;
        return;
    }
    viewStart = v;
    // The marker moves by as many pixels as the scale, so it stays at its time.
    currentX += d - dragLastX;
    ui->labCurrent->move(kMargin + currentX, kScaleTop);
    dragLastX = d;
    // With this as its context, a pending repaint is dropped if the widget is destroyed first.
    QTimer::singleShot(10, this, [this] { update(); });
}

void PlayProgressBar::mousePressEvent(QMouseEvent *event)
{
    const int x = event->pos().x();
    if (x < kMargin || x > barWidth)
        return;
    dragging = true;
    dragLastX = x;
}

void PlayProgressBar::mouseReleaseEvent(QMouseEvent *)
{
    dragging = false;
    update();
}

void PlayProgressBar::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int x = event->pos().x();
    if (x < kMargin || x > barWidth - kMargin)
        return;
    currentX = x - kMargin;
    // Zoomed in near midnight a point may lie past the day's end: the last second then.
    const int s = qMin(pixelToSeconds(currentX), kDaySeconds - 1);
    selectedTime = int(QDateTime(day, QTime(s / 3600, s % 3600 / 60, s % 60)).toSecsSinceEpoch());
    ui->labCurrent->show();
    placeCurrentMarker();
    // The signal carries no time. Receivers read selectedTime, which therefore has to be set
    // before.
    emit sig_dbclicked();
}
