/*
 * Holds the week twice, as half-hour marks and as segments in seconds, and paints the segments. A
 * press records where a drag starts and whether it erases; each move and the release then run
 * applySelection() to change marks, rebuildSegments() to derive segments from them, and a repaint.
 * setDayRows() also goes from marks to segments, while setPlan() goes the other way, so odd
 * seconds survive until the next drag. Pixel conversions rest on the cell sizes that resizeEvent()
 * sets.
 */
#include "PeriodTimeProgress.h"

#include "ui_PeriodTimeProgress.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {

// The dark theme's border, accent and muted accent.
const QColor kLineColour(58, 63, 71);
const QColor kBarColour(30, 136, 229);
const QColor kDisabledBarColour(44, 74, 104);

} // namespace

PeriodTimeProgress::PeriodTimeProgress(QWidget *parent)
    : QFrame(parent)
    , ui(std::make_unique<Ui::PeriodTimeProgress>())
{
    ui->setupUi(this);
    // Without tracking, moves would arrive only while a button is held, and the time label would
    // not follow a hovering pointer.
    setMouseTracking(true);
    ui->label->setStyleSheet(QStringLiteral(
        "QLabel { background: rgba(58, 58, 58, 200); color: white; border-radius: 3px; font-size: 11px; }"));
    ui->label->hide();
}

PeriodTimeProgress::~PeriodTimeProgress() = default;

int PeriodTimeProgress::cellStep() const
{
    // The step is a divisor throughout, so it stays at least 1 even when a very narrow widget
    // makes cellWidth negative.
    return std::max(1, cellWidth + 1);
}

int PeriodTimeProgress::rowStep() const
{
    return std::max(1, rowHeight + 1);
}

int PeriodTimeProgress::xToSeconds(int x) const
{
    if (x < 0)
        return 0;
    // Multiplies before dividing, in 64 bits: with a step of 20, x = 50 gives 1800 * 50 / 20 =
    // 4500, or 01:15. The result can pass DaySeconds, so callers cap it.
    return static_cast<int>(static_cast<qint64>(SecondsPerCell) * x / cellStep());
}

int PeriodTimeProgress::secondsToX(int seconds) const
{
    if (seconds <= 0)
        return 0;
    return static_cast<int>(static_cast<qint64>(std::min(seconds, DaySeconds)) * cellStep() / SecondsPerCell);
}

int PeriodTimeProgress::rowOfY(int y) const
{
    // Truncates toward zero, so the ruler strip just above the first line reads as row 0.
    return (y - RulerHeight) / rowStep();
}

QRect PeriodTimeProgress::cellRect(int day, int cell) const
{
    return QRect(cell * cellStep() + 1, RulerHeight + day * rowStep() + 1, cellStep() - 1, rowStep() - 1);
}

bool PeriodTimeProgress::cellShown(int day, int cell) const
{
    if (day < 0 || day >= RowCount || cell < 0 || cell >= PeriodSegment::CellCount)
        return false;
    return days[day][0].cells[cell].shown;
}

QString PeriodTimeProgress::timeLabelText() const
{
    return ui->label->text();
}

void PeriodTimeProgress::clearPlan()
{
    for (auto &day : days) {
        for (PeriodSegment &segment : day) {
            segment.used = false;
            segment.start = 0;
            segment.end = 0;
            segment.cells.fill(PeriodCell());
        }
    }
}

void PeriodTimeProgress::setPlan(StrategyPlan plan)
{
    for (int i = 0; i < RowCount; ++i) {
        for (int j = 0; j < StrategyPlan::SegmentCount; ++j) {
            const PlanSegment &s = plan.days[i][j];
            // Equal bounds mean an empty slot. It is skipped, not cleared, which is why
            // clearPlan() has to come first.
            if (s.start == s.end)
                continue;
            PeriodSegment &segment = days[i][j];
            segment.used = true;
            segment.start = s.start;
            segment.end = s.end;
            // Both bounds round down: 33000 to 42000 gives first 18 and last 23, marking cells 18
            // to 22, while the segment itself keeps its exact seconds.
            const int first = std::max(0, s.start / SecondsPerCell);
            const int last = std::min(ColumnCount, s.end / SecondsPerCell);
            for (int c = first; c < last; ++c) {
                // Both flags are set, because the next drag starts by returning every cell to its
                // committed state.
                days[i][0].cells[c].shown = true;
                days[i][0].cells[c].committed = true;
            }
        }
    }
}

void PeriodTimeProgress::plan(StrategyPlan *out) const
{
    if (!out)
        return;
    for (int i = 0; i < RowCount; ++i) {
        for (int j = 0; j < StrategyPlan::SegmentCount; ++j)
            out->days[i][j] = PlanSegment{days[i][j].start, days[i][j].end};
    }
}

void PeriodTimeProgress::setDayRows(const PeriodDayRows &rows)
{
    // scanCells() writes only the segments it finds runs for, so the rows should come with unused
    // segments, as newDayRows() makes them.
    days = rows;
    scanCells();
}

void PeriodTimeProgress::rebuildSegments()
{
    // Slots left from a longer list would otherwise outlive the scan. The marks stay, and since
    // all seven days are rebuilt, a drag on one day rounds the segments of the whole week to half
    // hours.
    for (auto &day : days) {
        for (PeriodSegment &segment : day) {
            segment.used = false;
            segment.start = 0;
            segment.end = 0;
        }
    }
    scanCells();
}

void PeriodTimeProgress::scanCells()
{
    for (auto &day : days) {
        auto &cells = day[0].cells;
        int count = 0;
        bool inRun = false;
        bool dropping = false;
        int runStart = 0;
        for (int c = 0; c < PeriodSegment::CellCount; ++c) {
            // Column 48 always reads as unmarked, so a run reaching midnight still closes: cells
            // 46 and 47 end at c = 48, giving 82800 to 86400.
            const bool shown = c < ColumnCount && cells[c].shown;
            if (shown && !inRun) {
                inRun = true;
                runStart = c;
            } else if (!shown && inRun) {
                inRun = false;
                if (count < StrategyPlan::SegmentCount && !dropping) {
                    PeriodSegment &segment = day[count++];
                    segment.used = true;
                    segment.start = SecondsPerCell * runStart;
                    segment.end = SecondsPerCell * c;
                } else {
                    // A ninth run: it and every later run of the day are not kept.
                    dropping = true;
                    for (int k = runStart; k < c; ++k)
                        cells[k] = PeriodCell();
                }
            }
        }
        cells[ColumnCount] = PeriodCell();
    }
}

void PeriodTimeProgress::applySelection(bool commit)
{
    // A press outside the rows changes no cell on this call, but pressRow moves to the nearest
    // row, from which a later call of the same drag selects.
    if (pressRow >= RowCount || pressRow < 0) {
        pressRow = std::clamp(pressRow, 0, RowCount - 1);
        return;
    }
    currentRow = std::clamp(currentRow, 0, RowCount - 1);

    const int a = xToSeconds(anchorX);
    if (a > DaySeconds)
        anchorX = secondsToX(DaySeconds);
    else if (a < SecondsPerCell)
        anchorX = 0;
    // A pointer left of the grid stands at its left edge.
    mouseX = std::max(0, mouseX);
    if (xToSeconds(mouseX) > DaySeconds)
        mouseX = secondsToX(DaySeconds);
    selectionEndX = mouseX;

    const int w = cellStep();
    // Rounds outward to whole cells in either direction. With a step of 20, dragging from 50 to 95
    // gives 40 and 100, so first is 2, end is 5 and cells 2 to 4 are taken; dragging from 95 to 50
    // takes the same cells.
    const auto down = [w](int x) { return x / w * w; };
    const auto up = [w](int x) { return (x + w - 1) / w * w; };
    if (anchorX < selectionEndX) {
        anchorX = down(anchorX);
        selectionEndX = up(selectionEndX);
    } else {
        selectionEndX = down(selectionEndX);
        anchorX = up(anchorX);
    }
    const int first = std::clamp(std::min(anchorX, selectionEndX) / w, 0, ColumnCount);
    const int end = std::clamp(std::max(anchorX, selectionEndX) / w, 0, ColumnCount);

    // Undoes the previous move's provisional marks before the new rectangle is applied; without
    // it, cells the pointer has left would stay marked.
    for (auto &day : days) {
        for (PeriodCell &cell : day[0].cells)
            cell.shown = cell.committed;
    }
    const int top = std::min(pressRow, currentRow);
    const int bottom = std::max(pressRow, currentRow);
    for (int r = top; r <= bottom; ++r) {
        for (int c = first; c < end; ++c) {
            PeriodCell &cell = days[r][0].cells[c];
            // Erasing clears the committed state at once, even during a move, so the restore above
            // does not bring these cells back.
            if (eraseMode) {
                cell.shown = false;
                cell.committed = false;
            } else {
                // A marking drag only adds: a marked cell it passes over and leaves
                // again keeps its mark.
                cell.shown = true;
                // Only the release passes commit as true and makes new marks last.
                cell.committed = cell.committed || commit;
            }
        }
    }
}

void PeriodTimeProgress::resizeEvent(QResizeEvent *event)
{
    widgetHeight = height();
    widgetWidth = width();
    labelHeight = ui->label->height();
    labelWidth = ui->label->width();
    const int rowSpace = widgetHeight - 32 - 2 * rowCount;
    rowHeight = rowSpace / rowCount;
    rowRemainder = rowSpace % rowCount;
    const int cellSpace = widgetWidth - 2 * columnCount - 2;
    // Whole pixels only: a width of 1058 leaves 960 for 48 cells, so 20 each and a step of 21 with
    // the line.
    cellWidth = cellSpace / columnCount;
    cellRemainder = cellSpace % columnCount;
    QFrame::resizeEvent(event);
}

void PeriodTimeProgress::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    QPainter painter(this);
    const int w = cellStep();
    const int h = rowStep();

    // Hour numbers every two hours, over every fourth cell edge.
    painter.setPen(isEnabled() ? QColor(154, 160, 168) : kLineColour);
    painter.setFont(font());
    for (int i = 0; i <= 12; ++i)
        painter.drawText(4 * w * i, 24, QString::number(2 * i));

    // The segments, drawn from their seconds so that a stored segment shows its exact
    // bounds.
    const QColor bar = isEnabled() ? kBarColour : kDisabledBarColour;
    for (int j = 0; j < rowCount; ++j) {
        for (const PeriodSegment &segment : days[j]) {
            if (!segment.used)
                continue;
            const int x0 = secondsToX(segment.start);
            const int x1 = secondsToX(segment.end);
            painter.fillRect(x0, h * j + rowHeight + 3, x1 - x0, rowHeight, bar);
        }
    }

    // Drawn after the bars so that the lines stay visible over them; both loops run one past the
    // count to close the right and bottom edges.
    for (int l = 0; l <= columnCount; ++l)
        painter.fillRect(w * l, RulerHeight, 1, h * rowCount, kLineColour);
    for (int m = 0; m <= rowCount; ++m)
        painter.fillRect(0, h * m + RulerHeight, columnCount * w + 2, 1, kLineColour);
}

void PeriodTimeProgress::mousePressEvent(QMouseEvent *event)
{
    // The state of the pressed cell decides between marking and erasing for the whole drag. No
    // cell changes yet, so a click without movement is carried out by the release.
    pressed = true;
    pressRow = rowOfY(event->pos().y());
    mouseX = event->pos().x();
    // A press outside the cells never starts an erasing drag.
    const int cell = mouseX >= 0 ? mouseX / cellStep() : -1;
    eraseMode = pressRow >= 0 && pressRow < RowCount && cell >= 0 && cell < ColumnCount
                && days[pressRow][0].cells[cell].shown;
    if (xToSeconds(mouseX) > DaySeconds)
        mouseX = secondsToX(DaySeconds);
    anchorX = mouseX;
    QFrame::mousePressEvent(event);
}

void PeriodTimeProgress::mouseMoveEvent(QMouseEvent *event)
{
    mouseX = event->pos().x();
    int s = xToSeconds(mouseX);
    if (s > DaySeconds) {
        s = DaySeconds;
        mouseX = secondsToX(DaySeconds);
    }
    // 4500 seconds read 01:15:00. The right edge is the end of the day, 86400, and is shown as
    // 23:59:59 instead of 24:00:00.
    QString text = QString::asprintf("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
    if (text == QLatin1String("24:00:00")) {
        text = QStringLiteral("23:59:59");
    } else if (mouseX < 0) {
        mouseX = 0;
        text = QStringLiteral("00:00:00");
    }
    ui->label->setText(text);
    // Stops the label 30 pixels short of the grid's right edge.
    const int labelX = std::min(mouseX, cellStep() * ColumnCount - 30);
    ui->label->setGeometry(labelX, 0, ui->label->width(), ui->label->height());
    if (ui->label->isHidden())
        ui->label->show();

    if (pressed) {
        currentRow = rowOfY(event->pos().y());
        applySelection(false);
        rebuildSegments();
        repaint();
    }
    QFrame::mouseMoveEvent(event);
}

void PeriodTimeProgress::mouseReleaseEvent(QMouseEvent *event)
{
    // A release with no press recorded here must not apply a stale anchor.
    if (!pressed) {
        QFrame::mouseReleaseEvent(event);
        return;
    }
    pressed = false;
    mouseX = event->pos().x();
    currentRow = std::min(rowOfY(event->pos().y()), RowCount - 1);
    // Marks are committed before the segments are derived from them, and eraseMode is reset only
    // afterwards because applySelection() reads it.
    applySelection(true);
    rebuildSegments();
    eraseMode = false;
    repaint();
    QFrame::mouseReleaseEvent(event);
}
