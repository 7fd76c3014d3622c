/*
 * Draws lines, rectangles and text in the manner of GDI on top of a QPainter, either borrowed from
 * the caller or made for a paint device. The selected pen, brush and font, the current position
 * and the text colours are kept here and handed to the painter only when something is drawn. The
 * painter's state is saved on construction and restored on destruction, so a borrowed painter
 * comes back as it was. Shapes are mostly built from filled rectangles, which gives control over
 * each pixel.
 */
#include "DeviceContext.h"

#include <QPaintDevice>

#include <cstdlib>

#include <algorithm>
#include <utility>

namespace orvex::gdi {

DeviceContext::DeviceContext(QPainter *painter) : m_painter(painter)
{
    init();
}

DeviceContext::DeviceContext(QPaintDevice *device)
{
    if (device) {
        m_ownPainter = std::make_unique<QPainter>(device);
        m_painter = m_ownPainter.get();
    }
    init();
}

// Shared by both constructors. The default objects are set even without a usable painter, so
// selectObject has a previous object to return in either case.
void DeviceContext::init()
{
    m_pen = blackPen();
    m_brush = whiteBrush();
    m_font = systemFont();
    if (isValid()) {
        m_painter->save();
        // Pixel-exact drawing: lines and outlines land on whole pixels.
        m_painter->setRenderHint(QPainter::Antialiasing, false);
        // No brush is the resting state; drawThinLine sets one for its runs and clears it again.
        m_painter->setBrush(Qt::NoBrush);
    }
}

DeviceContext::~DeviceContext()
{
    // Pairs with the save in init. An owned painter is still alive here, since members are
    // destroyed after this body.
    if (isValid())
        m_painter->restore();
}

// Swaps in the object for its kind and returns the one it replaces, so the caller can select that
// back later. Only the pointer is kept: the object must outlive its selection. Null changes
// nothing and returns null.
const GdiObject *DeviceContext::selectObject(const GdiObject *object)
{
    if (!object)
        return nullptr;
    const GdiObject *previous = nullptr;
    switch (object->kind()) {
    case ObjectKind::Pen:
        previous = m_pen;
        m_pen = static_cast<const Pen *>(object);
        break;
    case ObjectKind::Brush:
        previous = m_brush;
        m_brush = static_cast<const Brush *>(object);
        break;
    case ObjectKind::Font:
        previous = m_font;
        m_font = static_cast<const Font *>(object);
        break;
    }
    return previous;
}

bool DeviceContext::moveTo(int x, int y, QPoint *previous)
{
    if (previous)
        *previous = m_position;
    m_position = QPoint(x, y);
    return true;
}

bool DeviceContext::lineTo(int x, int y)
{
    // The position moves even when nothing can be drawn, so a following lineTo starts from the
    // right point.
    const QPoint from = m_position;
    m_position = QPoint(x, y);
    if (!isValid())
        return false;
    // A line is drawn without its end pixel, so a line to the point itself is empty.
    if (from == m_position || m_pen->style() == PenStyle::Null)
        return true;
    if (m_pen->width() > 1) {
        m_painter->setPen(m_pen->qpen());
        m_painter->drawLine(from, m_position);
        return true;
    }
    drawThinLine(from, m_position);
    return true;
}

void DeviceContext::drawThinLine(const QPoint &from, const QPoint &to)
{
    // QPainter leaves out the last pixel of its own drawing order, which is not always
    // ours; the pixels are therefore stepped here, from the start, the end left out.
    const QColor color = toQColor(m_pen->color());
    const int dx = to.x() - from.x();
    const int dy = to.y() - from.y();
    // The start pixel is kept and the end pixel dropped in both directions: from x 2 to 5 fills 2,
    // 3 and 4, while from 5 to 2 starts at 3 and fills 3, 4 and 5.
    if (dy == 0) {
        const int left = dx > 0 ? from.x() : to.x() + 1;
        m_painter->fillRect(QRect(left, from.y(), std::abs(dx), 1), color);
        return;
    }
    if (dx == 0) {
        const int top = dy > 0 ? from.y() : to.y() + 1;
        m_painter->fillRect(QRect(from.x(), top, 1, std::abs(dy)), color);
        return;
    }
    // Both differences are non-zero from here on, so there is at least one step.
    const int steps = std::max(std::abs(dx), std::abs(dy));
    constexpr int kMaxSteppedPixels = 1 << 16;
    if (steps > kMaxSteppedPixels) {
        m_painter->setPen(m_pen->qpen());
        m_painter->drawLine(from, to);
        return;
    }
    // Bresenham along the major axis; error terms in 64 bits for long lines. The pixels
    // that share their minor coordinate form a run, filled as one rectangle: a point
    // per pixel costs QPainter several times more than the few runs of a line.
    m_runs.resize(steps);
    // Each step closes at most one run, so an array of steps entries cannot overflow.
    QRect *runs = m_runs.data();
    int count = 0;
    const int sx = dx > 0 ? 1 : -1;
    const int sy = dy > 0 ? 1 : -1;
    const long long ax = std::abs(dx), ay = std::abs(dy);
    int x = from.x(), y = from.y();
    if (ax >= ay) {
        long long error = 2 * ay - ax;
        int runStart = x;
        for (int i = 0; i < steps; ++i) {
            const bool minorStep = error > 0;
            // The current pixel still belongs to the old row, so the run is closed before y moves.
            // From (0,0) to (5,2) the error starts at -1 and the runs are x 0..1 on row 0, 2..3 on
            // row 1 and 4 on row 2; (5,2) is left out.
            if (minorStep || i + 1 == steps)
                runs[count++] = QRect(std::min(runStart, x), y, std::abs(x - runStart) + 1, 1);
            if (minorStep) {
                y += sy;
                error -= 2 * ax;
            }
            error += 2 * ay;
            x += sx;
            if (minorStep)
                runStart = x;
        }
    } else {
        // The same walk with the axes exchanged: runs are vertical and x takes the minor steps.
        long long error = 2 * ax - ay;
        int runStart = y;
        for (int i = 0; i < steps; ++i) {
            const bool minorStep = error > 0;
            if (minorStep || i + 1 == steps)
                runs[count++] = QRect(x, std::min(runStart, y), 1, std::abs(y - runStart) + 1);
            if (minorStep) {
                x += sx;
                error -= 2 * ay;
            }
            error += 2 * ax;
            y += sy;
            if (minorStep)
                runStart = y;
        }
    }
    // Without a pen, drawRects fills exactly the given rectangles; an outline would widen them.
    m_painter->setPen(Qt::NoPen);
    m_painter->setBrush(color);
    m_painter->drawRects(runs, count);
    m_painter->setBrush(Qt::NoBrush);
}

bool DeviceContext::rectangle(int left, int top, int right, int bottom)
{
    if (!isValid())
        return false;
    if (left > right)
        std::swap(left, right);
    if (top > bottom)
        std::swap(top, bottom);
    if (right - left < 1 || bottom - top < 1)
        return true;

    // The shape covers columns left..right-1 and rows top..bottom-1.
    const QRect shape(QPoint(left, top), QPoint(right - 1, bottom - 1));
    if (!m_brush->isNull()) {
        // With a pen the fill stays one pixel inside the shape, and the outline is painted after
        // it. A shape up to two pixels wide or high has no inside, and the fill is skipped.
        const QRect inside = m_pen->style() == PenStyle::Null ? shape : shape.adjusted(1, 1, -1, -1);
        if (inside.isValid())
            m_painter->fillRect(inside, toQColor(m_brush->color()));
    }
    if (m_pen->style() == PenStyle::Null)
        return true;

    // The outline is a band of the pen's width centred on the shape's border; four
    // filled strips give exact pixels for every width.
    const int w = std::max(1, m_pen->width());
    // Width 1 stays on the border pixels; width 3 reaches one pixel outside the shape and covers
    // two within it.
    const int outside = w / 2;
    const QRect outer = shape.adjusted(-outside, -outside, outside, outside);
    const QColor color = toQColor(m_pen->color());
    // Opposite strips would meet or overlap here, so the outline covers everything.
    if (outer.width() <= 2 * w || outer.height() <= 2 * w) {
        m_painter->fillRect(outer, color);
        return true;
    }
    m_painter->fillRect(QRect(outer.left(), outer.top(), outer.width(), w), color);
    m_painter->fillRect(QRect(outer.left(), outer.bottom() - w + 1, outer.width(), w), color);
    // The side strips leave out the corners already painted by the top and bottom strips.
    m_painter->fillRect(QRect(outer.left(), outer.top() + w, w, outer.height() - 2 * w), color);
    m_painter->fillRect(QRect(outer.right() - w + 1, outer.top() + w, w, outer.height() - 2 * w), color);
    return true;
}

BackgroundMode DeviceContext::setBackgroundMode(BackgroundMode mode)
{
    return std::exchange(m_bkMode, mode);
}

ColorRef DeviceContext::setTextColor(ColorRef color)
{
    return std::exchange(m_textColor, color);
}

ColorRef DeviceContext::setBackgroundColor(ColorRef color)
{
    return std::exchange(m_bkColor, color);
}

int DeviceContext::drawText(const char16_t *text, int count, const QRect &box, unsigned format)
{
    if (!isValid() || !text)
        return 0;
    // A negative count means the text ends at its first zero unit.
    if (count < 0) {
        count = 0;
        while (text[count] != 0)
            ++count;
    }
    const QString string = QString::fromUtf16(text, count);

    int flags = 0;
    flags |= (format & TextCenter) ? Qt::AlignHCenter : (format & TextRight) ? Qt::AlignRight : Qt::AlignLeft;
    // Vertical centring and bottom alignment count only for single-line text; other text starts at
    // the top.
    if (format & TextSingleLine)
        flags |= (format & TextVCenter) ? Qt::AlignVCenter : (format & TextBottom) ? Qt::AlignBottom : Qt::AlignTop;
    else
        flags |= Qt::AlignTop;
    if (format & TextWordBreak)
        flags |= Qt::TextWordWrap;
    if (format & TextSingleLine)
        flags |= Qt::TextSingleLine;

    const bool clip = !(format & TextNoClip);
    // With clipping nothing could show in an empty box; without it the text is still drawn from
    // the box's corner.
    if (clip && box.isEmpty())
        return 0;
    m_painter->save();
    // Intersecting keeps a clip the painter already had; the restore below removes this one.
    if (clip)
        m_painter->setClipRect(box, Qt::IntersectClip);
    m_painter->setFont(m_font->qfont());
    QRect used;
    if (m_bkMode == BackgroundMode::Opaque) {
        // Measured first, because the background must be painted before the text and covers only
        // the text's bounds, not the box.
        used = m_painter->boundingRect(box, flags, string);
        m_painter->fillRect(used, toQColor(m_bkColor));
    }
    m_painter->setPen(toQColor(m_textColor));
    m_painter->drawText(box, flags, string, &used);
    m_painter->restore();
    return used.height();
}

} // namespace orvex::gdi
