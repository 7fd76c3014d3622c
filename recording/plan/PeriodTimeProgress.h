#pragma once

#include "PeriodDayRows.h"
#include "StrategyPlan.h"

#include <QFrame>

#include <memory>

namespace Ui {
class PeriodTimeProgress;
}

// The grid of the weekly schedule editor: 7 day rows by 48 half-hour cells. Dragging
// with the mouse marks the cells between the press and the pointer (or clears them when
// the press fell on a marked cell); each day's runs of marked cells are its segments, at
// most 8 a day. A label follows the pointer with the time under it.
class PeriodTimeProgress : public QFrame
{
    Q_OBJECT
public:
    static constexpr int RowCount = 7;
    static constexpr int ColumnCount = 48;
    static constexpr int RulerHeight = 26;   // the strip above the first row line
    static constexpr int SecondsPerCell = 1800;
    static constexpr int DaySeconds = 86400;

    explicit PeriodTimeProgress(QWidget *parent = nullptr);
    ~PeriodTimeProgress() override;

    // Forgets every segment and mark.
    void clearPlan();
    // Adds the plan's segments to the grid (after clearPlan): segment j of a day keeps
    // its exact seconds; the whole half hours it covers are marked.
    void setPlan(StrategyPlan plan);
    // Every segment of the grid, used or not ([0, 0]).
    void plan(StrategyPlan *out) const;
    // Replaces the grid by the rows and derives each day's segments from their cells.
    void setDayRows(const PeriodDayRows &rows);

    // The seconds of the day at pointer x, and the x of a second of the day.
    int xToSeconds(int x) const;
    int secondsToX(int seconds) const;
    // Pixels per cell including its grid line; never below 1.
    int cellStep() const;
    int rowStep() const;
    // The rectangle of a cell, for callers that aim at it (the cell's inside, lines
    // excluded).
    QRect cellRect(int day, int cell) const;
    bool cellShown(int day, int cell) const;
    QString timeLabelText() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    int rowOfY(int y) const;
    void applySelection(bool commit);
    void rebuildSegments();
    // Turns each day's runs of shown cells into its segments; the runs past the eighth
    // lose their marks.
    void scanCells();

    std::unique_ptr<Ui::PeriodTimeProgress> ui;
    PeriodDayRows days{};

    int rowCount = RowCount;
    int rowHeight = 0;
    int rowRemainder = 0;
    int columnCount = ColumnCount;
    int cellWidth = 0;
    int cellRemainder = 0;
    int widgetWidth = 0;
    int widgetHeight = 0;
    int mouseX = 0;
    int labelHeight = 0;
    int labelWidth = 0;
    bool pressed = false;
    int anchorX = 0;
    int selectionEndX = 0;
    int pressRow = 0;
    int currentRow = 0;
    bool eraseMode = false;
};
