#pragma once

#include "GdiObjects.h"

#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QVector>

#include <memory>

class QPaintDevice;

namespace orvex::gdi {

enum class BackgroundMode { Transparent = 1, Opaque = 2 };

// Text layout flags of DeviceContext::drawText; 0 is left and top aligned, clipped.
enum TextFormat : unsigned {
    TextLeft = 0x0000,
    TextCenter = 0x0001,
    TextRight = 0x0002,
    TextVCenter = 0x0004,
    TextBottom = 0x0008,
    TextWordBreak = 0x0010,
    TextSingleLine = 0x0020,
    TextNoClip = 0x0100,
};

// A device context over a picture being painted: one selected pen, brush and font,
// a current position, a background mode and a text colour. It starts with a black
// one-pixel pen, a white brush and the system font selected, so selecting always
// hands back a previous object. Objects are not owned; the selected ones must stay
// alive while selected. Not thread-safe: one context per painting thread.
class DeviceContext
{
public:
    // Draws through a painter that is already active (the host's paint); the
    // painter's own state is restored when the context goes away.
    explicit DeviceContext(QPainter *painter);
    // Opens a painter of its own on the device for its lifetime.
    explicit DeviceContext(QPaintDevice *device);
    ~DeviceContext();
    DeviceContext(const DeviceContext &) = delete;
    DeviceContext &operator=(const DeviceContext &) = delete;

    bool isValid() const { return m_painter && m_painter->isActive(); }

    // Selects a pen, brush or font; returns the object of the same kind selected
    // before, or nullptr (and changes nothing) for a null object.
    const GdiObject *selectObject(const GdiObject *object);
    const Pen *pen() const { return m_pen; }
    const Brush *brush() const { return m_brush; }
    const Font *font() const { return m_font; }

    // Sets the current position; the previous one goes to *previous.
    bool moveTo(int x, int y, QPoint *previous = nullptr);
    QPoint currentPosition() const { return m_position; }
    // Draws from the current position to (x, y), leaving the end pixel out, and makes
    // (x, y) the current position.
    bool lineTo(int x, int y);
    // Outline with the pen, inside with the brush, of the rectangle from (left, top)
    // to (right, bottom), right column and bottom row excluded for one-pixel pens.
    bool rectangle(int left, int top, int right, int bottom);

    BackgroundMode setBackgroundMode(BackgroundMode mode);
    BackgroundMode backgroundMode() const { return m_bkMode; }
    ColorRef setTextColor(ColorRef color);
    ColorRef textColor() const { return m_textColor; }
    ColorRef setBackgroundColor(ColorRef color);

    // Draws count 16-bit characters (count < 0: up to the terminating zero) into box
    // with the selected font; returns the height of the drawn text, 0 on failure.
    int drawText(const char16_t *text, int count, const QRect &box, unsigned format);

private:
    void init();
    void drawThinLine(const QPoint &from, const QPoint &to);

    std::unique_ptr<QPainter> m_ownPainter;
    QPainter *m_painter = nullptr;
    const Pen *m_pen = nullptr;
    const Brush *m_brush = nullptr;
    const Font *m_font = nullptr;
    QPoint m_position;
    BackgroundMode m_bkMode = BackgroundMode::Opaque;
    ColorRef m_textColor = rgb(0, 0, 0);
    ColorRef m_bkColor = rgb(255, 255, 255);
    QVector<QRect> m_runs; // reused between lines
};

} // namespace orvex::gdi
