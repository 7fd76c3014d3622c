#include "PortView.h"

#include "PictureMailbox.h"
#include "YuvPicture.h"
#include "YuvToRgb.h"

#include <DeviceContext.h>

#include <QEvent>
#include <QExposeEvent>
#include <QPaintEngine>
#include <QPainter>

namespace orvex::playsdk {

PortView::PortView(std::shared_ptr<PictureMailbox> mailbox, QWidget *widget)
    : m_mailbox(std::move(mailbox)), m_widget(widget)
{
}

PortView::~PortView()
{
    if (m_window)
        m_window->removeEventFilter(this);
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
    watchWindow();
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
    // A widget shown in a window that is not on screen is never painted: the port must
    // neither decode for it nor wait for its paints.
    if (m_widget)
        m_mailbox->setGeometry(this, m_shown && m_exposed, m_widget->size(), m_widget->devicePixelRatioF());
}

void PortView::watchWindow()
{
    QWindow *window = m_widget ? m_widget->window()->windowHandle() : nullptr;
    if (window != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = window;
        if (window)
            window->installEventFilter(this);
    }
    m_exposed = window && window->isExposed();
}

bool PortView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window.data()) {
        // Qt tells a window that leaves the screen by an expose event without a region.
        if (event->type() == QEvent::Expose) {
            m_exposed = !static_cast<QExposeEvent *>(event)->region().isEmpty();
            publishGeometry();
        }
        return false;
    }
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::Paint:
        return paint();
    case QEvent::Show:
        // Shown again, perhaps in another window than before.
        m_shown = true;
        watchWindow();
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
    const bool direct = paintDirect(painter, next.picture);
    if (!direct)
        paintImage(painter, next.picture);
    // The picture counts as shown before the overlay draws, so that the overlay asks
    // for the time stamp of this very picture.
    m_mailbox->painted(next.serial, direct);
    if (next.draw) {
        m_painting = true;
        gdi::DeviceContext context(&painter);
        next.draw(m_mailbox->port(), &context, area.width(), area.height(), next.user);
        m_painting = false;
    }
    return true;
}

bool PortView::paintDirect(QPainter &painter, const YuvPicture &picture)
{
    // Only where the painter writes plain 32-bit pixels of an image of the window's
    // own (the backing store), at the picture's size without any turn or stretch.
    QPaintEngine *engine = painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster)
        return false;
    QPaintDevice *device = engine->paintDevice();
    if (!device || device->devType() != QInternal::Image)
        return false;
    auto *image = static_cast<QImage *>(device);
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32
        && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    // Writing into an image that shares its memory would first copy it.
    if (!image->isDetached())
        return false;
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale)
        return false;
    if (transform.type() == QTransform::TxScale
        && (!qFuzzyCompare(transform.m11(), image->devicePixelRatio())
            || !qFuzzyCompare(transform.m22(), image->devicePixelRatio())))
        return false;
    const QRectF mapped = transform.mapRect(QRectF(m_widget->rect()));
    const QRect target = mapped.toRect();
    if (QRectF(target) != mapped || target.isEmpty())
        return false;

    // Neighbouring panes and widgets on top of this one share the image: only the
    // pixels the window asked this widget to paint are written.
    QRegion region = engine->systemClip();
    if (region.isEmpty())
        region = target;
    region &= target & image->rect();
    const YuvPicture shown = atSize(picture, target.size());
    if (shown.isNull())
        return false;
    const YuvToRgb converter(shown.isBt709(), shown.isFullRange());
    const YuvPlanes planes = shown.planes();
    uchar *bits = image->bits();
    const qsizetype stride = image->bytesPerLine();
    for (const QRect &rect : region)
        converter.convert(planes, rect.x() - target.x(), rect.y() - target.y(), rect.width(), rect.height(),
                          bits + rect.y() * stride + std::ptrdiff_t(rect.x()) * 4, stride);
    return true;
}

YuvPicture PortView::atSize(const YuvPicture &picture, QSize target)
{
    if (picture.size() == target) {
        // A copy made for an earlier size holds its picture's memory: let both go.
        m_scaledFrom = m_scaled = YuvPicture();
        return picture;
    }
    if (m_scaledFrom.frame() != picture.frame() || m_scaled.size() != target) {
        m_scaledFrom = picture;
        m_scaled = m_scaler.scale(picture.frame(), target);
    }
    return m_scaled;
}

void PortView::paintImage(QPainter &painter, const YuvPicture &picture)
{
    const qreal ratio = m_widget->devicePixelRatioF();
    const QRect area = m_widget->rect();
    const QSize size = (QSizeF(area.size()) * ratio).toSize();
    if (size.isEmpty())
        return;
    if (m_image.size() != size || m_image.format() != QImage::Format_RGB32)
        m_image = QImage(size, QImage::Format_RGB32);
    if (m_image.isNull())
        return;
    const YuvPicture shown = atSize(picture, size);
    if (shown.isNull())
        return;
    YuvToRgb(shown.isBt709(), shown.isFullRange())
        .convert(shown.planes(), 0, 0, size.width(), size.height(), m_image.bits(), m_image.bytesPerLine());
    m_image.setDevicePixelRatio(ratio);
    painter.drawImage(QPoint(0, 0), m_image);
}

} // namespace orvex::playsdk
