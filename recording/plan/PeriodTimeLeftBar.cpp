/*
 * Paints seven weekday names between horizontal lines, using a row height that is worked out again
 * on each resize.
 */
#include "PeriodTimeLeftBar.h"

#include "Translate.h"
#include "ui_PeriodTimeLeftBar.h"

#include <QPainter>

PeriodTimeLeftBar::PeriodTimeLeftBar(QWidget *parent)
    : QFrame(parent)
    , ui(std::make_unique<Ui::PeriodTimeLeftBar>())
{
    ui->setupUi(this);
}

PeriodTimeLeftBar::~PeriodTimeLeftBar() = default;

void PeriodTimeLeftBar::resizeEvent(QResizeEvent *event)
{
    widgetHeight = height();
    widgetWidth = width();
    // The same sum as in PeriodTimeProgress::resizeEvent(), so equal heights give matching rows:
    // 256 pixels give (256 - 14 - 32) / 7 = 30.
    rowHeight = (widgetHeight - 2 * rowCount - 32) / rowCount;
    lineWidth = widgetWidth;
    QFrame::resizeEvent(event);
}

void PeriodTimeLeftBar::paintEvent(QPaintEvent *event)
{
    QFrame::paintEvent(event);
    static const char *const kDays[] = {"Public.Sunday", "Public.Monday", "Public.Tuesday", "Public.Wednesday",
                                        "Public.Thursday", "Public.Friday", "Public.Saturday"};
    QPainter painter(this);
    // One line more than there are rows, to close the last one.
    for (int i = 0; i <= rowCount; ++i)
        painter.fillRect(0, (rowHeight + 1) * i + 26, lineWidth, 1, QColor(58, 63, 71));
    // The theme's text colour, so that the names read on light and dark themes alike.
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    // Row 0 is Sunday, as in the plan's days; each baseline sits 7 pixels above the row's lower
    // line.
    for (int j = 0; j < rowCount; ++j)
        painter.drawText(10, (rowHeight + 1) * j + rowHeight + 20, translate(QLatin1String(kDays[j])));
}
