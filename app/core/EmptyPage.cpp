/*
 * Paints one picture in the middle of a widget, or nothing when it cannot be loaded.
 */
#include "EmptyPage.h"

#include <QPainter>
#include <QPixmap>

EmptyPage::EmptyPage(QWidget *parent) : QWidget(parent) {}

void EmptyPage::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    // Loaded files are cached by the pixmap cache.
    const QPixmap mark(QStringLiteral("./Resources/empty_page.png"));
    if (mark.isNull())
        return;
    QPainter painter(this);
    // In a page 300 wide, a 200 pixel picture of ratio 2 is drawn 100 wide from x = 100.
    const QSize size = mark.size() / mark.devicePixelRatio();
    painter.drawPixmap(QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size), mark);
}
