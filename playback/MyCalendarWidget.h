#pragma once

#include <QCalendarWidget>
#include <QDate>
#include <QList>

// The month calendar of the playback pages: days with recordings carry a red dot in
// their top right corner, the selected day is a solid blue cell. The page hands over
// the days of the shown month (or an empty list) whenever the month or channel changes.
class MyCalendarWidget : public QCalendarWidget
{
    Q_OBJECT

public:
    explicit MyCalendarWidget(QWidget *parent = nullptr);

    void setRecordDays(QList<QDate> days);
    QList<QDate> recordDays;

protected:
    void paintCell(QPainter *painter, const QRect &rect, const QDate &date) const override;

private:
    void initStyle();
};
