#pragma once

#include <QFrame>

#include <memory>

namespace Ui {
class PeriodTimeLeftBar;
}

// The weekday names beside the rows of the weekly schedule grid, with the grid's row
// lines continued under them.
class PeriodTimeLeftBar : public QFrame
{
    Q_OBJECT
public:
    explicit PeriodTimeLeftBar(QWidget *parent = nullptr);
    ~PeriodTimeLeftBar() override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    std::unique_ptr<Ui::PeriodTimeLeftBar> ui;
    int rowHeight = 0;
    int widgetHeight = 0;
    int widgetWidth = 0;
    int rowCount = 7;
    int lineWidth = 0;
};
