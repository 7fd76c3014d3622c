// 16 play ports, each with 8 rule lines, 8 counter texts and 50 target boxes, painted at
// 25 pictures per second of stream time. Measures the drawing time per picture through
// the library (matching, parsing and drawing included) and, in the same run, plain
// QPainter drawing the same lines, rectangles and texts directly. The plain side gets
// everything that does not change from picture to picture ready before timing (line and
// rectangle lists, the font, the text positions) and formats the counter texts inside
// the timed section, as a host drawing them itself would. No sleeping: stream time is
// only the time stamps.
#include "DeviceContext.h"
#include "PlaySdk.h"
#include "SmartFrameBuilder.h"
#include "Velumark.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLine>
#include <QPainter>
#include <QRect>
#include <QVector>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace vmktest;

namespace {

constexpr int kPorts = 16;
constexpr int kLines = 8;
constexpr int kCounters = kLines; // one counter per counting rule
constexpr int kBoxes = 50;
constexpr int kFps = 25;
constexpr int kSeconds = 20;
constexpr double kGoal = 1.2;
constexpr std::uint32_t kTicksPerPicture = 90000 / kFps;
// One pane of a 4 × 4 grid on a 1920 × 1080 screen.
constexpr int kOutW = 480, kOutH = 270;
constexpr int kAreaW = kOutW - 4, kAreaH = kOutH - 4;
// The counter-text grid for this pane and a 1920 × 1080 source: 9 columns and 15 rows
// of the source give a cell of 2 × 3 pixels.
constexpr int kCellW = kAreaW / (1920 / 9), kCellH = kAreaH / (1080 / 15);
const QRgb kVideo = QColor(Qt::gray).rgb();

int ruleY(int port, int line)
{
    return 100 + line * 110 + port;
}

QByteArray ruleFrame(int port)
{
    SmartFrameBuilder b = SmartFrameBuilder::rules();
    for (int i = 0; i < kLines; ++i) {
        const int y = ruleY(port, i);
        b.rule(1, 0, i, 0, {}, {Pt{100, 1920, y, 1080}, Pt{1800, 1920, 1000 - y / 2, 1080}});
    }
    return b.build();
}

QVector<TargetRect> boxes(int port)
{
    QVector<TargetRect> rects;
    for (int i = 0; i < kBoxes; ++i) {
        const int x = (i % 10) * 180 + port * 2;
        const int y = (i / 10) * 200 + 20;
        rects.push_back(TargetRect{x, 1920, y, 1080, 120, 1920, 150, 1080});
    }
    return rects;
}

// The counters of a port at a picture: values that change once a second. (The library
// shows the oldest result within its matching window, a few pictures back, so values
// changing with every picture would differ between the two sides' last pictures.)
Counter counter(int port, int line, int picture)
{
    const int second = picture / kFps;
    Counter c;
    c.firstFlow = second % 50;
    c.secondFlow = second % 70 + line;
    c.firstTotal = 3 * second + port;
    c.secondTotal = 7 * second + line;
    // Two rows of four below the boxes, where no rule line passes: there the two
    // sides' texts must agree pixel for pixel.
    c.x = 40 + 470 * (line % 4);
    c.xRange = 1920;
    c.y = 990 + 40 * (line / 4);
    c.yRange = 1080;
    return c;
}

QByteArray resultFrame(int port, int picture)
{
    SmartFrameBuilder b = SmartFrameBuilder::results();
    b.timeStamp(std::uint32_t(picture) * kTicksPerPicture).targets(3, 0, 1, boxes(port));
    for (int i = 0; i < kCounters; ++i)
        b.counter(0, i, counter(port, i, picture));
    return b.build();
}

struct Stats
{
    std::vector<qint64> ns;
    double meanUs() const
    {
        double sum = 0;
        for (qint64 v : ns)
            sum += double(v);
        return ns.empty() ? 0 : sum / double(ns.size()) / 1000.0;
    }
    double percentileUs(double p)
    {
        std::sort(ns.begin(), ns.end());
        return ns.empty() ? 0 : double(ns[size_t(p * double(ns.size() - 1))]) / 1000.0;
    }
};

// What a host drawing the overlay itself keeps from picture to picture: the same
// primitives in drawing coordinates, as the library computes them, and its font.
struct PlainScene
{
    QVector<QLine> lines;
    QVector<QRect> rects;
    QVector<QPoint> textPositions;
};

PlainScene plainScene(int port)
{
    PlainScene s;
    for (int i = 0; i < kLines; ++i) {
        const int y = ruleY(port, i);
        s.lines.push_back(QLine(100 * kAreaW / 1920, y * kAreaH / 1080, 1800 * kAreaW / 1920, (1000 - y / 2) * kAreaH / 1080));
    }
    for (const TargetRect &r : boxes(port))
        s.rects.push_back(QRect(r.x * kAreaW / 1920, r.y * kAreaH / 1080, 120 * kAreaW / 1920 - 1, 150 * kAreaH / 1080 - 1));
    for (int i = 0; i < kCounters; ++i) {
        const Counter c = counter(port, i, 0);
        s.textPositions.push_back(QPoint(c.x * kAreaW / c.xRange, c.y * kAreaH / c.yRange));
    }
    return s;
}

// The font the library picks for a text cell, made once.
QFont counterFont()
{
    orvex::gdi::LogFont lf;
    lf.height = kCellH;
    lf.width = kCellW;
    lf.weight = 400;
    lf.charSet = 134;
    lf.quality = orvex::gdi::ProofQuality;
    lf.faceName = QString::fromUtf8("\xE5\xAE\x8B\xE4\xBD\x93");
    return orvex::gdi::Font(lf).qfont();
}

void plainDraw(QPainter &p, const PlainScene &scene, const QFont &font, int port, int picture)
{
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 255, 0), 0));
    p.drawLines(scene.lines);
    p.setFont(font);
    p.setPen(QColor(255, 0, 0));
    for (int i = 0; i < kCounters; ++i) {
        const Counter c = counter(port, i, picture);
        const QString text = QString::asprintf("flow:%d/%d total:%d/%d", c.firstFlow, c.secondFlow, c.firstTotal,
                                               c.secondTotal);
        const QPoint at = scene.textPositions[i];
        p.drawText(QRect(at.x(), at.y(), (text.size() + 4) * kCellW, kCellH), Qt::AlignLeft | Qt::AlignTop, text);
    }
    // Boxes go over the texts, as the library draws them.
    p.setPen(QPen(QColor(0, 0, 0), 0));
    p.drawRects(scene.rects);
}

bool isText(QRgb c)
{
    return qRed(c) > qGreen(c) + 40;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);

    VMK_initSmartRenderSDK();
    std::vector<QImage> pictures;
    std::vector<PlainScene> scenes;
    for (int port = 0; port < kPorts; ++port) {
        VMK_initOnceSmartRender(port);
        const QByteArray rules = ruleFrame(port);
        VMK_inputSmartData(port, reinterpret_cast<const unsigned char *>(rules.constData()), rules.size());
        pictures.emplace_back(kOutW, kOutH, QImage::Format_RGB32);
        scenes.push_back(plainScene(port));
    }
    const QFont font = counterFont();
    // Frames are built before timing: building them is the stream's work, not drawing.
    const int total = kFps * kSeconds;
    std::vector<std::vector<QByteArray>> frames(kPorts);
    for (int port = 0; port < kPorts; ++port)
        for (int picture = 0; picture < total; ++picture)
            frames[size_t(port)].push_back(resultFrame(port, picture));

    // Loading the font and its glyphs once is start-up work; both sides share the cache.
    {
        QImage warm(kOutW, kOutH, QImage::Format_RGB32);
        QPainter p(&warm);
        p.setFont(font);
        p.drawText(QRect(0, 0, kOutW, kCellH), Qt::AlignLeft, QStringLiteral("flow:0123456789/ total:"));
    }

    Stats library, plain, input;
    QElapsedTimer timer;
    QImage lastLibrary, lastPlain;
    for (int picture = 0; picture < total; ++picture) {
        for (int port = 0; port < kPorts; ++port) {
            const QByteArray &frame = frames[size_t(port)][size_t(picture)];
            timer.start();
            VMK_inputSmartData(port, reinterpret_cast<const unsigned char *>(frame.constData()), frame.size());
            input.ns.push_back(timer.nsecsElapsed());
            orvex::playsdk::setPlayedTimeStamp(port, std::uint32_t(picture) * kTicksPerPicture);

            QImage &image = pictures[size_t(port)];
            image.fill(kVideo);
            {
                QPainter painter(&image);
                timer.start();
                {
                    orvex::gdi::DeviceContext dc(&painter);
                    VMK_drawSmartData(port, &dc, kOutW, kOutH, 1920, 1080);
                }
                library.ns.push_back(timer.nsecsElapsed());
            }
            if (picture == total - 1 && port == 0)
                lastLibrary = image.copy();
            image.fill(kVideo);
            {
                QPainter painter(&image);
                timer.start();
                plainDraw(painter, scenes[size_t(port)], font, port, picture);
                plain.ns.push_back(timer.nsecsElapsed());
            }
            if (picture == total - 1 && port == 0)
                lastPlain = image.copy();
        }
    }
    // Both must have drawn the same picture for the comparison to mean anything.
    int drawn = 0, differing = 0, differingBoxes = 0, textPixels = 0, differingText = 0;
    for (int y = 0; y < kOutH; ++y)
        for (int x = 0; x < kOutW; ++x) {
            const QRgb a = lastLibrary.pixel(x, y), b = lastPlain.pixel(x, y);
            drawn += a != kVideo;
            differing += a != b;
            differingBoxes += a != b && (a == qRgb(0, 0, 0) || b == qRgb(0, 0, 0));
            textPixels += isText(a);
            differingText += a != b && (isText(a) || isText(b));
        }
    for (int port = 0; port < kPorts; ++port)
        VMK_cleanOnceSmartRender(port);
    VMK_cleanSmartRenderSDK();

    const double lib = library.meanUs(), base = plain.meanUs();
    const double ratio = base > 0 ? lib / base : 0.0;
    std::printf("%d ports x %d pictures (%d s at %d pictures/s), %d rule lines, %d counter texts and %d boxes each\n",
                kPorts, total, kSeconds, kFps, kLines, kCounters, kBoxes);
    std::printf("velumark draw per picture:  mean %.1f us, p50 %.1f us, p99 %.1f us\n", lib, library.percentileUs(0.5),
                library.percentileUs(0.99));
    std::printf("plain QPainter per picture: mean %.1f us, p50 %.1f us, p99 %.1f us\n", base,
                plain.percentileUs(0.5), plain.percentileUs(0.99));
    // Lines are stepped by the drawing layer and by QPainter with different rounding,
    // so some line pixels sit one pixel apart; box and text pixels must all agree.
    std::printf("overlay pixels in the last picture: %d, differing from plain QPainter: %d (box pixels: %d, "
                "text pixels: %d of %d)\n",
                drawn, differing, differingBoxes, differingText, textPixels);
    std::printf("frame input per picture: mean %.1f us\n", input.meanUs());
    std::printf("drawing load of all ports: %.1f ms per second of video\n", lib * kPorts * kFps / 1000.0);
    std::printf("ratio velumark / plain: %.2fx (goal: at most %.1fx, %s)\n", ratio, kGoal,
                ratio <= kGoal ? "met" : "missed");
    std::fflush(stdout);
    const bool samePicture = differingBoxes == 0 && differingText == 0 && textPixels > 0;
    if (qEnvironmentVariableIsSet("BENCH_VELUMARK_SAVE")) {
        lastLibrary.save(QStringLiteral("velumark-library.png"));
        lastPlain.save(QStringLiteral("velumark-plain.png"));
    }
    if (!samePicture) {
        std::fprintf(stderr, "the two sides drew different boxes or texts: the comparison is void\n");
        return 1;
    }
    if (ratio <= kGoal)
        std::printf("verdict: met\n");
    else
        std::printf("verdict: missed (%.2fx against %.1fx)\n", ratio, kGoal);
    return 0;
}
