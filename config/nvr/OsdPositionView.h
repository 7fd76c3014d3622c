#pragma once

#include <QObject>
#include <QPoint>
#include <QString>

class QWidget;

// Paints, on an empty widget of the display page, where the recorder puts the channel
// title and the date and time on the picture: the widget stands for the picture, and
// positions are in the recorder's 0..1000 coordinates on both axes. It only shows what
// the page tells it; it keeps no settings of its own.
class OsdPositionView : public QObject
{
public:
    explicit OsdPositionView(QWidget *area);

    struct Item {
        QString text;
        QPoint position; // top left, 0..1000
        bool shown = false;
    };
    void setItems(const Item &title, const Item &dateTime);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void paint();

    QWidget *m_area;
    Item m_title;
    Item m_dateTime;
};
