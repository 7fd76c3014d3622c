#include "PortView.h"

#include "PictureMailbox.h"

#include <DeviceContext.h>

#include <QEvent>
#include <QPainter>

namespace orvex::playsdk {

PortView::PortView(std::shared_ptr<PictureMailbox> mailbox, QWidget *widget)
    : m_mailbox(std::move(mailbox)), m_widget(widget)
{
}

PortView::~PortView()
{
    if (m_widget) {
        m_widget->removeEventFilter(this);
        m_widget->setAttribute(Qt::WA_OpaquePaintEvent, m_wasOpaque);
        m_widget->update();
    }
}

void PortView::attach()
{
    if (!m_widget)
        return;
    m_widget->installEventFilter(this);
    m_wasOpaque = m_widget->testAttribute(Qt::WA_OpaquePaintEvent);
    connect(m_widget, &QObject::destroyed, this, [this] { m_mailbox->setGeometry(this, false, QSize(), 1.0); });
    m_shown = m_widget->isVisible();
    publishGeometry();
    m_widget->update();
}

void PortView::refresh()
{
    const bool hasPicture = m_mailbox->refreshed(this);
    if (!m_widget)
        return;
    // A picture covers the whole widget: what lies under it need not be painted first.
    // Without one the widget paints its own background again.
    m_widget->setAttribute(Qt::WA_OpaquePaintEvent, hasPicture || m_wasOpaque);
    m_widget->update();
}

void PortView::publishGeometry()
{
    if (m_widget)
        m_mailbox->setGeometry(this, m_shown, m_widget->size(), m_widget->devicePixelRatioF());
}

bool PortView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        return paint();
    case QEvent::Show:
        m_shown = true;
        publishGeometry();
        break;
    case QEvent::Hide:
        m_shown = false;
        publishGeometry();
        break;
    case QEvent::Resize:
        publishGeometry();
        break;
    default:
        break;
    }
    return false;
}

bool PortView::paint()
{
    const PictureMailbox::Paint next = m_mailbox->takeForPaint(this);
    if (next.picture.isNull()) {
        // Nothing to show: the widget paints its own background. A picture dropped since
        // the last paint left the widget marked opaque until the refresh comes through;
        // Qt then did not fill the background, so it is filled here, or the paint would
        // show whatever the backing store held.
        if (m_widget->testAttribute(Qt::WA_OpaquePaintEvent) && !m_wasOpaque) {
            m_widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
            if (m_widget->autoFillBackground()) {
                QPainter painter(m_widget);
                painter.fillRect(m_widget->rect(), m_widget->palette().brush(m_widget->backgroundRole()));
            } else {
                m_widget->update(); // what lies under it is painted next time
            }
        }
        return false;
    }
    QPainter painter(m_widget);
    const QRect area = m_widget->rect();
    const QSize logical = next.picture.size() / next.picture.devicePixelRatio();
    if (logical == area.size())
        painter.drawImage(QPoint(0, 0), next.picture);
    else
        painter.drawImage(area, next.picture); // the widget changed size since: stretch once
    // The picture counts as shown before the overlay draws, so that the overlay asks
    // for the time stamp of this very picture.
    m_mailbox->painted(next.serial);
    if (next.draw) {
        m_painting = true;
        gdi::DeviceContext context(&painter);
        next.draw(m_mailbox->port(), &context, area.width(), area.height(), next.user);
        m_painting = false;
    }
    return true;
}

} // namespace orvex::playsdk
