#include "OsdPositionView.h"

#include <QEvent>
#include <QPainter>
#include <QWidget>

namespace {
constexpr int kRange = 1000;
}

OsdPositionView::OsdPositionView(QWidget *area)
    : QObject(area), m_area(area)
{
    area->installEventFilter(this);
}

void OsdPositionView::setItems(const Item &title, const Item &dateTime)
{
    m_title = title;
    m_dateTime = dateTime;
    m_area->update();
}

bool OsdPositionView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_area && event->type() == QEvent::Paint) {
        paint();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void OsdPositionView::paint()
{
    QPainter painter(m_area);
    // One pixel short on the right and bottom, because drawRect's outline falls one pixel beyond
    // the rectangle there.
    const QRect picture = m_area->rect().adjusted(0, 0, -1, -1);
    painter.fillRect(picture, QColor(0x10, 0x12, 0x15));
    painter.setPen(QColor(0x3a, 0x3f, 0x47));
    painter.drawRect(picture);
    painter.setClipRect(picture.adjusted(1, 1, 0, 0));
    painter.setPen(QColor(0xf0, 0xf0, 0xf0));
    const QFontMetrics metrics(painter.font());
    for (const Item *item : {&m_title, &m_dateTime}) {
        if (!item->shown || item->text.isEmpty())
            continue;
        // The recorder keeps its texts on the picture; so does the drawing.
        const QSize size(metrics.horizontalAdvance(item->text) + 4, metrics.height() + 2);
        // Multiplies before dividing: at width 500, position 250 gives 125. The upper bound keeps
        // the whole text inside; a text wider than the picture starts at the left edge.
        const int x = qBound(picture.left(), picture.left() + item->position.x() * picture.width() / kRange,
                             qMax(picture.left(), picture.right() - size.width()));
        const int y = qBound(picture.top(), picture.top() + item->position.y() * picture.height() / kRange,
                             qMax(picture.top(), picture.bottom() - size.height()));
        // Device texts are drawn as plain text, never as markup.
        painter.drawText(QPoint(x + 2, y + 1 + metrics.ascent()), item->text);
    }
}
