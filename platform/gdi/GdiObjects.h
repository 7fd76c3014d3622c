#pragma once

#include <QFont>
#include <QPen>
#include <QString>

#include <cstdint>
#include <memory>

namespace orvex::gdi {

// Colours as the drawing calls take them: 0x00BBGGRR.
using ColorRef = std::uint32_t;

constexpr ColorRef rgb(unsigned r, unsigned g, unsigned b)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr unsigned redOf(ColorRef c) { return c & 0xFFu; }
constexpr unsigned greenOf(ColorRef c) { return (c >> 8) & 0xFFu; }
constexpr unsigned blueOf(ColorRef c) { return (c >> 16) & 0xFFu; }
inline QColor toQColor(ColorRef c) { return QColor(int(redOf(c)), int(greenOf(c)), int(blueOf(c))); }

enum class ObjectKind { Pen, Brush, Font };

// Base of everything a device context can select. Objects are immutable once made,
// so a context may keep a pointer to the selected one; an object must outlive its
// selection (select the previous object back before destroying it).
class GdiObject
{
public:
    GdiObject(const GdiObject &) = delete;
    GdiObject &operator=(const GdiObject &) = delete;
    ObjectKind kind() const { return m_kind; }

protected:
    explicit GdiObject(ObjectKind kind) : m_kind(kind) {}
    ~GdiObject() = default;

private:
    ObjectKind m_kind;
};

enum class PenStyle { Solid, Null };

class Pen final : public GdiObject
{
public:
    Pen(PenStyle style, int width, ColorRef color);
    PenStyle style() const { return m_style; }
    // 0 and 1 both draw one pixel wide lines.
    int width() const { return m_width; }
    ColorRef color() const { return m_color; }
    // The pen as QPainter draws with it: one-pixel pens are cosmetic with flat caps
    // (which leaves the end pixel of a line out), wider pens have round caps and joins.
    const QPen &qpen() const { return m_qpen; }

private:
    PenStyle m_style;
    int m_width;
    ColorRef m_color;
    QPen m_qpen;
};

class Brush final : public GdiObject
{
public:
    // A null brush leaves the inside of shapes unpainted.
    static std::unique_ptr<Brush> null();
    static std::unique_ptr<Brush> solid(ColorRef color);
    bool isNull() const { return m_null; }
    ColorRef color() const { return m_color; }

private:
    Brush(bool isNull, ColorRef color) : GdiObject(ObjectKind::Brush), m_null(isNull), m_color(color) {}
    bool m_null;
    ColorRef m_color;
};

// The logical description of a font, by cell size as the drawing calls give it.
struct LogFont
{
    // > 0: height of the character cell in pixels; < 0: height of the characters
    // without internal leading; 0: the default size.
    int height = 0;
    // Average character width in pixels; 0 keeps the face's own proportions.
    int width = 0;
    int escapement = 0;
    int orientation = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    int charSet = 0;
    int outPrecision = 0;
    int clipPrecision = 0;
    int quality = 0;
    int pitchAndFamily = 0;
    QString faceName;
};

enum FontQuality { DefaultQuality = 0, DraftQuality = 1, ProofQuality = 2, NonAntialiasedQuality = 3, AntialiasedQuality = 4 };

class Font final : public GdiObject
{
public:
    explicit Font(const LogFont &logFont);
    const LogFont &logFont() const { return m_log; }
    // A QFont whose line height and average character width match the requested cell.
    const QFont &qfont() const { return m_qfont; }

private:
    LogFont m_log;
    QFont m_qfont;
};

std::unique_ptr<Pen> createPen(PenStyle style, int width, ColorRef color);
std::unique_ptr<Font> createFont(const LogFont &logFont);

// Stock objects live for the whole process and are never destroyed.
const Brush *nullBrush();
const Brush *whiteBrush();
const Pen *blackPen();
const Pen *nullPen();
const Font *systemFont();

} // namespace orvex::gdi
