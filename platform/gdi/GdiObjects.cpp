#include "GdiObjects.h"

#include <QFontMetrics>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>

namespace orvex::gdi {

Pen::Pen(PenStyle style, int width, ColorRef color)
    : GdiObject(ObjectKind::Pen), m_style(style), m_width(std::max(0, width)), m_color(color)
{
    if (m_style == PenStyle::Null) {
        m_qpen = QPen(Qt::NoPen);
        return;
    }
    m_qpen = QPen(toQColor(color));
    if (m_width <= 1) {
        m_qpen.setWidth(0);
        m_qpen.setCapStyle(Qt::FlatCap);
    } else {
        m_qpen.setWidth(m_width);
        m_qpen.setCapStyle(Qt::RoundCap);
        m_qpen.setJoinStyle(Qt::RoundJoin);
    }
}

std::unique_ptr<Brush> Brush::null()
{
    return std::unique_ptr<Brush>(new Brush(true, 0));
}

std::unique_ptr<Brush> Brush::solid(ColorRef color)
{
    return std::unique_ptr<Brush>(new Brush(false, color));
}

namespace {

// Line height and average character width of a face at 100 pixels; fonts of the
// same face only scale these, so measuring once per face keeps font creation cheap.
struct FaceMetrics
{
    double cellHeight = 0;
    double averageWidth = 0;
};

// What the metrics of a face depend on. (QFont::key() would do, but formatting it
// costs more than the rest of a font's creation, and a font is made per text drawn.)
struct FaceKey
{
    QString family;
    int weight;
    bool italic;
    int strategy;
    bool operator==(const FaceKey &o) const
    {
        return weight == o.weight && italic == o.italic && strategy == o.strategy && family == o.family;
    }
};

uint qHash(const FaceKey &k, uint seed = 0)
{
    return qHash(k.family, seed) ^ uint(k.weight * 4 + (k.italic ? 2 : 0)) ^ (uint(k.strategy) << 8);
}

constexpr int kReferencePixels = 100;

FaceMetrics faceMetrics(const QFont &face)
{
    static QMutex mutex;
    static QHash<FaceKey, FaceMetrics> cache;
    const FaceKey key{face.family(), face.weight(), face.italic(), int(face.styleStrategy())};
    QMutexLocker lock(&mutex);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QFont probe(face);
    probe.setPixelSize(kReferencePixels);
    QFontMetrics fm(probe);
    FaceMetrics m;
    m.cellHeight = std::max(1, fm.height());
    m.averageWidth = std::max(1, fm.averageCharWidth());
    cache.insert(key, m);
    return m;
}

int qtWeight(int weight)
{
    if (weight <= 0)
        return QFont::Normal;
    if (weight <= 400)
        return std::max(0, weight * QFont::Normal / 400);
    return std::min(99, QFont::Normal + (weight - 400) * (QFont::Bold - QFont::Normal) / 300);
}

constexpr int kDefaultCellHeight = 16;

} // namespace

Font::Font(const LogFont &logFont) : GdiObject(ObjectKind::Font), m_log(logFont)
{
    QFont face;
    if (!m_log.faceName.isEmpty())
        face.setFamily(m_log.faceName);
    face.setWeight(qtWeight(m_log.weight));
    face.setItalic(m_log.italic);
    face.setUnderline(m_log.underline);
    face.setStrikeOut(m_log.strikeOut);
    if (m_log.quality == NonAntialiasedQuality)
        face.setStyleStrategy(QFont::NoAntialias);
    else if (m_log.quality == AntialiasedQuality)
        face.setStyleStrategy(QFont::PreferAntialias);

    const FaceMetrics metrics = faceMetrics(face);
    double pixelSize;
    if (m_log.height > 0)
        pixelSize = m_log.height * kReferencePixels / metrics.cellHeight;
    else if (m_log.height < 0)
        pixelSize = -double(m_log.height); // the em square is the character height
    else
        pixelSize = kDefaultCellHeight * kReferencePixels / metrics.cellHeight;
    const int pixels = std::max(1, int(std::lround(pixelSize)));
    face.setPixelSize(pixels);
    if (m_log.width > 0) {
        const double natural = metrics.averageWidth * pixels / kReferencePixels;
        const int stretch = int(std::lround(100.0 * m_log.width / std::max(1e-6, natural)));
        face.setStretch(std::clamp(stretch, 1, 4000));
    }
    m_qfont = face;
}

std::unique_ptr<Pen> createPen(PenStyle style, int width, ColorRef color)
{
    return std::make_unique<Pen>(style, width, color);
}

std::unique_ptr<Font> createFont(const LogFont &logFont)
{
    return std::make_unique<Font>(logFont);
}

const Brush *nullBrush()
{
    static const std::unique_ptr<Brush> brush = Brush::null();
    return brush.get();
}

const Brush *whiteBrush()
{
    static const std::unique_ptr<Brush> brush = Brush::solid(rgb(255, 255, 255));
    return brush.get();
}

const Pen *blackPen()
{
    static const Pen pen(PenStyle::Solid, 0, rgb(0, 0, 0));
    return &pen;
}

const Pen *nullPen()
{
    static const Pen pen(PenStyle::Null, 0, 0);
    return &pen;
}

const Font *systemFont()
{
    // Deliberately never destroyed: a QFont must not outlive the GUI application
    // when static objects are torn down at exit.
    static const Font *font = new Font(LogFont{});
    return font;
}

} // namespace orvex::gdi
