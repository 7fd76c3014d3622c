/*
 * Styles the calendar once at construction and then paints over Qt's own cells. setRecordDays
 * replaces the list of marked days and asks for a repaint; paintCell, which Qt calls for each cell
 * it draws, lets the base class paint first and puts the selection fill and the dot on top. The
 * day list is the only state the two share.
 */
#include "MyCalendarWidget.h"

#include <QHeaderView>
#include <QPainter>
#include <QTableView>
#include <QTextCharFormat>

MyCalendarWidget::MyCalendarWidget(QWidget *parent) : QCalendarWidget(parent)
{
    initStyle();
}

void MyCalendarWidget::initStyle()
{
    setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setSelectionMode(QCalendarWidget::SingleSelection);
    setGridVisible(true);
    QTextCharFormat format;
    QFont font(QString::fromUtf8("\u5FAE\u8F6F\u96C5\u9ED1"));
    font.setPixelSize(12);
    format.setFont(font);
    for (Qt::DayOfWeek d : {Qt::Monday, Qt::Tuesday, Qt::Wednesday, Qt::Thursday, Qt::Friday})
        setWeekdayTextFormat(d, format);
    // The same format object is used on, so the weekend keeps the font set above and changes only
    // its colour.
    format.setForeground(QBrush(QColor(255, 0, 0), Qt::SolidPattern));
    setWeekdayTextFormat(Qt::Saturday, format);
    setWeekdayTextFormat(Qt::Sunday, format);
    // The pages give the calendar a narrow column: the seven days share its width
    // rather than scroll out of it.
    if (QTableView *view = findChild<QTableView *>()) {
        view->horizontalHeader()->setMinimumSectionSize(10);
        view->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
        view->verticalHeader()->setMinimumSectionSize(10);
        view->verticalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    }
}

void MyCalendarWidget::setRecordDays(QList<QDate> days)
{
    recordDays = std::move(days);
    // Changing the list alone paints nothing; the cells show the new days only after this.
    updateCells();
}

void MyCalendarWidget::paintCell(QPainter *painter, const QRect &rect, const QDate &date) const
{
    QCalendarWidget::paintCell(painter, rect, date);
    if (date == selectedDate()) {
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(QBrush(QColor(15, 135, 254), Qt::SolidPattern));
        // The fill hides the number the base class has just drawn, which is why it is written
        // again in white.
        painter->drawRect(rect.x(), rect.y(), rect.width(), rect.height());
        painter->setPen(QColor(255, 255, 255));
        painter->drawText(rect, Qt::AlignCenter, QString::number(date.day()));
        painter->restore();
    }
    // Runs after the selection fill so that the dot stays visible on the selected day. In a cell
    // 40 px wide the dot begins 32 px from its left edge.
    for (const QDate &day : recordDays) {
        if (day != date)
            continue;
        painter->save();
        painter->setPen(QPen(QBrush(Qt::black, Qt::SolidPattern), 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
        painter->setBrush(QBrush(QColor(255, 0, 0), Qt::SolidPattern));
        painter->drawEllipse(rect.x() + rect.width() - 8, rect.y() + 3, 5, 5);
        painter->restore();
    }
}
